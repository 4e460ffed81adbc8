/*
 * Carries events between two ends that share one ChannelState, whose mutex guards the queue and
 * both alive flags. Each end clears its own flag when released, and the other end notices at its
 * next call. A departing sender leaves its queued events to be read, whereas a departing receiver
 * discards them.
 */
#include "base/channel.hpp"

namespace velmarion {

EventSender::EventSender(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}

EventSender& EventSender::operator=(EventSender&& other) noexcept {
  if (this != &other) {
    // The old channel is closed first, so its other end sees the disconnection.
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

EventSender::~EventSender() { release(); }

// The lock is let go before the reference: the last end to go frees the state with its mutex.
void EventSender::release() {
  // An end that was moved from holds no state and has nothing to close.
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->sender_alive = false;
  }
  state_.reset();
}

bool EventSender::send(InstallerEvent event) {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  if (!state_->receiver_alive) return false;
  state_->queue.push_back(std::move(event));
  return true;
}

EventReceiver::EventReceiver(std::shared_ptr<detail::ChannelState> state)
    : state_(std::move(state)) {}

EventReceiver& EventReceiver::operator=(EventReceiver&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

EventReceiver::~EventReceiver() { release(); }

void EventReceiver::release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->queue.clear();
  }
  state_.reset();
}

TryReceive EventReceiver::try_receive() {
  if (!state_) return ChannelDisconnected{};
  std::lock_guard lock(state_->mutex);
  // The queue is checked before the sender's flag, so remaining events are delivered before the
  // disconnection is reported.
  if (!state_->queue.empty()) {
    InstallerEvent event = std::move(state_->queue.front());
    state_->queue.pop_front();
    return event;
  }
  if (!state_->sender_alive) return ChannelDisconnected{};
  return ChannelEmpty{};
}

EventChannel make_event_channel() {
  auto state = std::make_shared<detail::ChannelState>();
  return EventChannel{EventSender(state), EventReceiver(state)};
}

}  // namespace velmarion
