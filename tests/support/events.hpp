// The events in a run's channel, for tests that check what a run sent and where it ended.
#pragma once

#include <chrono>
#include <cstddef>
#include <variant>
#include <vector>

#include "base/channel.hpp"

namespace velmarion::testing {

// Every event waiting in `receiver` now, in the order sent; does not wait for more.
std::vector<InstallStage> waiting_events(EventReceiver& receiver);

// The stage number of every event waiting in `receiver`, in the order sent.
std::vector<std::size_t> waiting_stages(EventReceiver& receiver);

// Every event until the sending end has gone (the worker ended), in the order sent; stops
// waiting after `limit`, with what arrived until then.
std::vector<InstallStage> events_until_disconnected(EventReceiver& receiver,
                                                    std::chrono::milliseconds limit);

}  // namespace velmarion::testing
