/*
 * Empties a run's event channel into plain lists, either with what is there now or by polling
 * until the sender is gone.
 */
#include "support/events.hpp"

#include <thread>

namespace velmarion::testing {

std::vector<InstallStage> waiting_events(EventReceiver& receiver) {
  std::vector<InstallStage> stages;
  for (;;) {
    TryReceive received = receiver.try_receive();
    auto* event = std::get_if<InstallerEvent>(&received);
    // Nothing waiting and a disconnected channel both end the list here.
    if (!event) return stages;
    stages.push_back(std::move(event->stage));
  }
}

std::vector<std::size_t> waiting_stages(EventReceiver& receiver) {
  std::vector<std::size_t> numbers;
  for (const InstallStage& stage : waiting_events(receiver)) numbers.push_back(stage.index());
  return numbers;
}

std::vector<InstallStage> events_until_disconnected(EventReceiver& receiver,
                                                    std::chrono::milliseconds limit) {
  std::vector<InstallStage> stages;
  // The limit covers the whole wait and does not start again with each event.
  for (auto deadline = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < deadline;) {
    TryReceive received = receiver.try_receive();
    if (auto* event = std::get_if<InstallerEvent>(&received)) {
      stages.push_back(std::move(event->stage));
    } else if (std::holds_alternative<ChannelDisconnected>(received)) {
      break;
    } else {
      // Only a wait without an event sleeps, so a burst is read without pauses.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return stages;
}

}  // namespace velmarion::testing
