// The platform's accessibility adapter: it keeps the last tree the screen reported, answers
// screen readers from it, and hands their presses and focus requests back to the window loop.
// AT-SPI through ATK on Linux (accessibility_linux.cpp), NSAccessibility on macOS
// (accessibility_mac.mm); the request queue below is shared.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "screen/accessible_tree.hpp"

struct GLFWwindow;

namespace velmarion {

// Where the window's content is on the screen, in points.
struct WindowPlace {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class AccessibilityAdapter {
 public:
  virtual ~AccessibilityAdapter() = default;
  // On the window thread, after a frame whose tree differs from the last one handed over.
  virtual void update(const screen::TreePublisher::Update& update, const WindowPlace& window) = 0;
  // On the window thread, before a frame: what assistive technology asked since the last call.
  virtual std::vector<screen::AccessibilityRequest> take_requests() = 0;
};

// The adapter for `window`, whose application is `app_name` and whose title is `window_title`;
// nothing where no assistive technology can listen (on Linux: no accessibility bus) or where the
// adapter's thread does not start. Must be destroyed before the window.
std::unique_ptr<AccessibilityAdapter> start_accessibility(GLFWwindow* window,
                                                          const std::string& app_name,
                                                          const std::string& window_title);

// Requests from assistive technology, queued from any thread for the window loop, which is woken
// for them: in a stage without timed frames it would otherwise sleep until input arrives.
class RequestQueue {
 public:
  // Wakes the window loop with `wake`; by default with an empty window-system event.
  RequestQueue();
  explicit RequestQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

  // Asks `kind` of the node `id`, as an adapter answers a screen reader from `tree`, the tree
  // of `version` (none before the first): refused unless that tree shows the node and the node
  // takes `kind` (a screen reader may still hold the element of a node that went). Otherwise
  // queues the request and wakes the window loop; returns at once, the request acting in a
  // later frame.
  bool ask(const screen::AccessibleTree* tree, std::uint64_t version, screen::NodeId id,
           screen::AccessibilityRequest::Kind kind);
  std::vector<screen::AccessibilityRequest> take();
  // No wake-up after this returns (the window is about to go).
  void stop_waking();

 private:
  std::mutex mutex_;
  std::vector<screen::AccessibilityRequest> requests_;
  std::function<void()> wake_;  // called under the lock, so that stop_waking waits for it
  bool waking_ = true;
};

}  // namespace velmarion
