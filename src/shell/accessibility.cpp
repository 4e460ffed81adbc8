#include "shell/accessibility.hpp"

#include <utility>

namespace velmarion {

void RequestQueue::push(const screen::AccessibilityRequest& request) {
  const std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(request);
  if (waking_) wake_();
}

std::vector<screen::AccessibilityRequest> RequestQueue::take() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(requests_, {});
}

void RequestQueue::stop_waking() {
  const std::lock_guard<std::mutex> lock(mutex_);
  waking_ = false;
}

}  // namespace velmarion
