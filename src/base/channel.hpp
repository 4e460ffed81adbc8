// The event channel: an unbounded FIFO from one worker (sender) to the window (receiver).
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <variant>

#include "base/stage.hpp"

namespace velmarion {

namespace detail {
struct ChannelState {
  std::mutex mutex;
  std::deque<InstallerEvent> queue;
  bool sender_alive = true;
  bool receiver_alive = true;
};
}  // namespace detail

// The sending end, owned by the worker. Dropping it disconnects the channel once it is drained.
class EventSender {
 public:
  explicit EventSender(std::shared_ptr<detail::ChannelState> state);
  EventSender(EventSender&&) noexcept = default;
  EventSender& operator=(EventSender&&) noexcept;
  EventSender(const EventSender&) = delete;
  EventSender& operator=(const EventSender&) = delete;
  ~EventSender();

  // Never blocks. Returns false, discarding the event, when the receiving end is gone.
  bool send(InstallerEvent event);
  bool send(InstallStage stage) { return send(InstallerEvent{std::move(stage)}); }

 private:
  void release();
  std::shared_ptr<detail::ChannelState> state_;
};

struct ChannelEmpty {};
struct ChannelDisconnected {};  // the sender is gone and nothing is queued
using TryReceive = std::variant<InstallerEvent, ChannelEmpty, ChannelDisconnected>;

// The receiving end, owned by the application object.
class EventReceiver {
 public:
  explicit EventReceiver(std::shared_ptr<detail::ChannelState> state);
  EventReceiver(EventReceiver&&) noexcept = default;
  EventReceiver& operator=(EventReceiver&&) noexcept;
  EventReceiver(const EventReceiver&) = delete;
  EventReceiver& operator=(const EventReceiver&) = delete;
  ~EventReceiver();

  // Never waits: the oldest queued event, or empty, or disconnected.
  TryReceive try_receive();

 private:
  void release();
  std::shared_ptr<detail::ChannelState> state_;
};

struct EventChannel {
  EventSender sender;
  EventReceiver receiver;
};
EventChannel make_event_channel();

}  // namespace velmarion
