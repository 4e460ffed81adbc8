/*
 * Checks each request against the tree it was asked from, then holds the accepted ones under a
 * mutex until the window loop takes them all.
 */
#include "shell/accessibility.hpp"

#include <utility>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace velmarion {

RequestQueue::RequestQueue() : RequestQueue([] { glfwPostEmptyEvent(); }) {}

bool RequestQueue::ask(const screen::AccessibleTree* tree, std::uint64_t version,
                       screen::NodeId id, screen::AccessibilityRequest::Kind kind) {
  const screen::AccessibleNode* shown = tree != nullptr ? tree->find(id) : nullptr;
  const bool allowed =
      shown != nullptr &&
      (kind == screen::AccessibilityRequest::Kind::Press ? shown->pressable : shown->focusable);
  if (!allowed) return false;
  const std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back({kind, id, version});
  // Queued before waking, so the woken loop finds it; after stop_waking requests still queue, but
  // silently.
  if (waking_) wake_();
  return true;
}

std::vector<screen::AccessibilityRequest> RequestQueue::take() {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Leaves the queue empty, so no request is handed over twice.
  return std::exchange(requests_, {});
}

void RequestQueue::stop_waking() {
  const std::lock_guard<std::mutex> lock(mutex_);
  waking_ = false;
}

}  // namespace velmarion
