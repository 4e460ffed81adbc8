// The worker with the product's pipeline, apart from worker.cpp so that code which starts
// workers with other pipelines does not pull in the whole installation.
#include "release/pipeline.hpp"
#include "shell/worker.hpp"

namespace velmarion {

EventReceiver spawn_worker(const InstallerSettings& settings) {
  return spawn_worker([settings](EventSender& events) {
    return run_install_pipeline(events, settings, settings.source);
  });
}

}  // namespace velmarion
