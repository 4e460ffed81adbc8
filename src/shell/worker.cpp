#include "shell/worker.hpp"

#include <pthread.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "base/failure_line.hpp"

namespace velmarion {
namespace {

struct WorkerStart {
  EventSender sender;
  InstallPipeline pipeline;
};

void* worker_main(void* argument) {
  std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(argument));
  run_worker(std::move(start->sender), start->pipeline);
  return nullptr;
}

// The worker is what the installer is for: a worker thread that cannot start stops the program.
constexpr std::string_view SPAWN_FAILED_TEXT = "failed to spawn thread";

// Starts the detached worker thread with its 2 MiB stack; on success the thread owns `start`.
Status start_worker_thread(std::unique_ptr<WorkerStart>& start) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return fail(SPAWN_FAILED_TEXT);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  int result = pthread_attr_setstacksize(&attributes, WORKER_STACK_SIZE);
  pthread_t thread;
  if (result == 0) result = pthread_create(&thread, &attributes, worker_main, start.get());
  pthread_attr_destroy(&attributes);
  if (result != 0) return fail(SPAWN_FAILED_TEXT);
  start.release();  // the thread owns it now
  return {};
}

}  // namespace

EventReceiver spawn_worker(InstallPipeline pipeline) {
  EventChannel channel = make_event_channel();
  auto start = std::make_unique<WorkerStart>(WorkerStart{std::move(channel.sender),
                                                         std::move(pipeline)});
  MUST(start_worker_thread(start));
  return std::move(channel.receiver);
}

void run_worker(EventSender sender, const InstallPipeline& pipeline) {
  if (std::getenv("VELMARION_INSTALLER_PREVIEW") != nullptr) {
    sender.send(stage::Downloading{PREVIEW_DOWNLOADED, PREVIEW_TOTAL});
    return;
  }
  Status result = pipeline(sender);
  if (result) return;
  std::string message = result.error().one_line();
  write_failure_line(message);
  sender.send(stage::Failed{std::move(message)});
}

}  // namespace velmarion
