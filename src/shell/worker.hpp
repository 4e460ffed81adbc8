// The InstallWorker: one background thread per installation run, talking only through events.
#pragma once

#include <functional>

#include "base/channel.hpp"
#include "base/error.hpp"

namespace velmarion {

// The install pipeline a worker runs; the program's entry hands in run_install_pipeline with the
// build's settings, tests hand in others.
using InstallPipeline = std::function<Status(EventSender&)>;

// The preview mode's fixed progress: 52 MiB of 104 MiB.
inline constexpr std::uint64_t PREVIEW_DOWNLOADED = 54'525'952;
inline constexpr std::uint64_t PREVIEW_TOTAL = 109'051'904;
inline constexpr std::size_t WORKER_STACK_SIZE = 2 * 1024 * 1024;

// Starts a detached worker thread (2 MiB stack) running run_worker with a new channel and
// returns the channel's receiving end. A thread that cannot be started is fatal.
EventReceiver spawn_worker(InstallPipeline pipeline);

// The worker's body: the preview switch, or the pipeline and its failure report.
void run_worker(EventSender sender, const InstallPipeline& pipeline);

}  // namespace velmarion
