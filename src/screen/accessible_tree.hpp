// The screen as assistive technology sees it: each frame the screen describes what it drew as a
// small tree of nodes, and a platform adapter answers screen readers from the last tree. Only
// changes between two trees become events; requests (a press, a focus move) come back as values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "screen/buttons.hpp"
#include "screen/parts.hpp"

namespace velmarion::screen {

enum class AccessibleRole { Image, Label, ProgressBar, Button };

// The role of each node; every node has one and keeps it, and this is where it is said.
AccessibleRole role_of(NodeId node);

// A rectangle in window points, from the window's top-left corner.
struct Bounds {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  bool operator==(const Bounds&) const = default;

  // The same rectangle in a space of `space_height` whose y runs up from the bottom (AppKit's).
  Bounds from_bottom(float space_height) const { return {x, space_height - y - height, width, height}; }
};

// The range of a progress bar's value.
inline constexpr double PROGRESS_MINIMUM = 0.0;
inline constexpr double PROGRESS_MAXIMUM = 100.0;

struct AccessibleNode {
  NodeId id = NodeId::Logo;  // its role is role_of(id)
  std::string name;
  std::string description;
  std::optional<double> value;  // the progress bar's, PROGRESS_MINIMUM to PROGRESS_MAXIMUM
  Bounds bounds;
  bool focusable = false;
  bool focused = false;
  bool busy = false;       // the bar's animated look
  bool pressable = false;  // has the press action
  bool operator==(const AccessibleNode&) const = default;
};

// What one frame showed, under the window: nodes top to bottom, left to right.
struct AccessibleTree {
  std::vector<AccessibleNode> nodes;
  std::size_t stage = 0;     // the stage's number: a new number is a new stage
  std::uint64_t attempt = 0;  // which installation attempt it shows: a retry that fails again
                              // at once shows the same failure, and it is said again
  std::string announcement;  // what a new stage says to a listening user
  bool urgent = false;       // a failure: its announcement interrupts whatever is being said

  const AccessibleNode* find(NodeId id) const;
  const AccessibleNode* focused() const;
  // The node under the point (x, y) of the window; none between nodes.
  const AccessibleNode* node_at(float x, float y) const;
  bool operator==(const AccessibleTree&) const = default;
};

// What changed between two trees, as the events a screen reader is told.
struct AccessibleEvent {
  enum class Kind {
    ChildrenChanged,  // nodes came or went: the window's children are read again
    NameChanged,
    ValueChanged,  // at most once per whole percent
    BusyChanged,
    FocusChanged,  // `node` got the focus; none when the focus left every node
    Announcement,  // `text` is said
  };
  Kind kind;
  std::optional<NodeId> node;
  std::string text;
  bool operator==(const AccessibleEvent&) const = default;
};
// The events that lead from `before` (none before the first frame) to `after`.
std::vector<AccessibleEvent> tree_events(const AccessibleTree* before, const AccessibleTree& after);

// Something assistive technology asked of a button, against the tree of `version`.
struct AccessibilityRequest {
  enum class Kind { Press, Focus };
  Kind kind = Kind::Press;
  NodeId node = node_of(ScreenButton::Retry);
  std::uint64_t version = 0;
};

// A request let through to a frame: the screen acts on it like on a key.
struct ScreenRequest {
  AccessibilityRequest::Kind kind;
  ScreenButton button;
};

// Keeps the last tree handed to the adapter and numbers the trees. A tree equal to the last one
// is not handed over again.
class TreePublisher {
 public:
  struct Update {
    std::shared_ptr<const AccessibleTree> tree;
    std::uint64_t version = 0;
    std::vector<AccessibleEvent> events;
  };
  // The update to hand to the adapter; nothing when the frame showed what the last one did.
  std::optional<Update> publish(AccessibleTree tree);

  // The requests that may act in the next frame: a button's request acts only if that button has
  // been shown without a break since the tree the request was made against.
  std::vector<ScreenRequest> admit(const std::vector<AccessibilityRequest>& requests) const;

 private:
  std::shared_ptr<const AccessibleTree> last_;
  std::uint64_t version_ = 0;
  // since which version each node has been shown without a break
  std::optional<std::uint64_t> shown_since_[NODE_ID_COUNT];
};

}  // namespace velmarion::screen
