// The events a finished run left in its channel, for tests that check where a run ended.
#pragma once

#include <cstddef>
#include <variant>
#include <vector>

#include "base/channel.hpp"

namespace velmarion::testing {

// The stage number of every event waiting in `receiver`, in the order sent.
inline std::vector<std::size_t> waiting_stages(EventReceiver& receiver) {
  std::vector<std::size_t> stages;
  for (;;) {
    TryReceive received = receiver.try_receive();
    auto* event = std::get_if<InstallerEvent>(&received);
    if (!event) return stages;
    stages.push_back(event->stage.index());
  }
}

}  // namespace velmarion::testing
