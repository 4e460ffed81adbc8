/*
 * Compares the tree of each frame with the last published one and turns the differences into
 * events for a screen reader. The publisher numbers each changed tree and remembers since which
 * number every node has been on screen. Requests coming back carry the number of the tree they
 * were made against, and that record decides which of them still reach a button.
 */
#include "screen/accessible_tree.hpp"

#include <cmath>
#include <utility>

#include "screen/buttons.hpp"

namespace velmarion::screen {
namespace {

std::size_t index_of(NodeId id) { return static_cast<std::size_t>(id); }

// The whole percent a value stands at, so that a bar moving within one percent says nothing.
std::optional<long> whole_percent(const std::optional<double>& value) {
  if (!value) return std::nullopt;
  // 41.2 and 41.9 both give 41 and count as equal; 42.0 is a change, and so is a value that
  // appears or disappears.
  return static_cast<long>(std::floor(*value));
}

// Compares ids position by position, so the same nodes in another order also count as changed
// children.
bool same_nodes(const AccessibleTree& a, const AccessibleTree& b) {
  if (a.nodes.size() != b.nodes.size()) return false;
  for (std::size_t i = 0; i < a.nodes.size(); ++i) {
    if (a.nodes[i].id != b.nodes[i].id) return false;
  }
  return true;
}

}  // namespace

AccessibleRole role_of(NodeId node) {
  // Buttons are recognised by their place in the table, so a new row there needs no case in the
  // switch below.
  if (button_of(node)) return AccessibleRole::Button;
  switch (node) {
    case NodeId::Logo:
      return AccessibleRole::Image;
    case NodeId::ProgressBar:
      return AccessibleRole::ProgressBar;
    default:
      return AccessibleRole::Label;
  }
}

const AccessibleNode* AccessibleTree::find(NodeId id) const {
  for (const AccessibleNode& node : nodes) {
    if (node.id == id) return &node;
  }
  return nullptr;
}

const AccessibleNode* AccessibleTree::focused() const {
  for (const AccessibleNode& node : nodes) {
    if (node.focused) return &node;
  }
  return nullptr;
}

const AccessibleNode* AccessibleTree::node_at(float x, float y) const {
  for (const AccessibleNode& node : nodes) {
    const Bounds& b = node.bounds;
    // Left and top edges belong to the node, right and bottom don't: with x 10 and width 20 it
    // takes 10 up to but not including 30, so touching nodes never share a point.
    if (x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height) return &node;
  }
  return nullptr;
}

std::vector<AccessibleEvent> tree_events(const AccessibleTree* before, const AccessibleTree& after) {
  using Kind = AccessibleEvent::Kind;
  std::vector<AccessibleEvent> events;
  if (before == nullptr || !same_nodes(*before, after)) {
    events.push_back({Kind::ChildrenChanged, std::nullopt, {}});
  }
  for (const AccessibleNode& node : after.nodes) {
    const AccessibleNode* old = before == nullptr ? nullptr : before->find(node.id);
    if (old == nullptr) continue;  // a new node is read with the children
    if (old->name != node.name) events.push_back({Kind::NameChanged, node.id, {}});
    if (whole_percent(old->value) != whole_percent(node.value)) {
      events.push_back({Kind::ValueChanged, node.id, {}});
    }
    if (old->busy != node.busy) events.push_back({Kind::BusyChanged, node.id, {}});
  }
  const AccessibleNode* was_focused = before == nullptr ? nullptr : before->focused();
  const AccessibleNode* is_focused = after.focused();
  const std::optional<NodeId> old_focus =
      was_focused == nullptr ? std::nullopt : std::optional<NodeId>(was_focused->id);
  const std::optional<NodeId> new_focus =
      is_focused == nullptr ? std::nullopt : std::optional<NodeId>(is_focused->id);
  if (old_focus != new_focus) events.push_back({Kind::FocusChanged, new_focus, {}});
  // Decided by stage and attempt, not by the text: a reworded announcement within the same stage
  // and attempt is not said.
  if (before == nullptr || before->stage != after.stage || before->attempt != after.attempt) {
    events.push_back({Kind::Announcement, std::nullopt, after.announcement});
  }
  return events;
}

std::optional<TreePublisher::Update> TreePublisher::publish(AccessibleTree tree) {
  // Equality covers every field, bounds and exact value included, so a bar going from 41.2 to 41.9
  // still gets a new version, though with no value event.
  if (last_ && *last_ == tree) return std::nullopt;
  Update update;
  // Needs the previous tree, so it has to come before last_ is replaced below.
  update.events = tree_events(last_.get(), tree);
  update.version = ++version_;
  for (std::size_t i = 0; i < NODE_ID_COUNT; ++i) {
    if (tree.find(static_cast<NodeId>(i)) == nullptr) {
      // Forgetting the start makes a returning node count as new: gone in version 6 and back in 7,
      // it refuses a request made against version 5.
      shown_since_[i].reset();
    } else if (!shown_since_[i]) {
      shown_since_[i] = version_;
    }
  }
  // A fresh allocation each time, so whoever still holds an earlier update keeps an unchanged
  // tree.
  last_ = std::make_shared<const AccessibleTree>(std::move(tree));
  update.tree = last_;
  return update;
}

std::vector<ScreenRequest> TreePublisher::admit(
    const std::vector<AccessibilityRequest>& requests) const {
  std::vector<ScreenRequest> admitted;
  for (const AccessibilityRequest& request : requests) {
    const std::optional<ScreenButton> button = button_of(request.node);
    const auto& since = shown_since_[index_of(request.node)];
    if (!button || !since || *since > request.version) continue;
    admitted.push_back({request.kind, *button});
  }
  return admitted;
}

}  // namespace velmarion::screen
