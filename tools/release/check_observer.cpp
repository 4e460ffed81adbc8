/*
 * Follows a run from two threads: DownloadDisplay drains the event channel on one, while
 * CheckObserver turns the run's callbacks into facts and step lines on the other. Both print to
 * standard output, so verified() and leaving() call finish(), which waits for the display, before
 * they print anything. found() has to come before the download step and before verified(), since
 * both read facts_.manifest without a test.
 */
#include "check_observer.hpp"

#include <chrono>
#include <system_error>

#include <unistd.h>

#include "check_comparison.hpp"
#include "check_keep.hpp"
#include "download_progress.hpp"

namespace velmarion::release_tool {
namespace {

// How often the display looks for the download's events; the installer's window looks every
// 80 ms.
constexpr std::chrono::milliseconds POLL_INTERVAL{50};

}  // namespace

// The thread starts in the body, not in the initializer list, so that the flags declared after
// thread_ are initialized before show() can read them.
DownloadDisplay::DownloadDisplay(EventReceiver events, const CheckSettings& settings,
                                 const Steps& steps)
    : events_(std::move(events)), settings_(settings), steps_(steps) {
  try {
    thread_.emplace([this] { show(); });
  } catch (const std::system_error&) {
    // the display is a convenience: without its thread, finish() shows the events at once
  }
}

// finishing_ is atomic because show() reads it on the display's thread; finished_ is used only in
// here and is plain, so two calls must not overlap. Without a thread, show() runs on the caller
// with finishing_ already set: it drains what is queued and returns instead of polling.
void DownloadDisplay::finish() {
  if (finished_) return;
  finished_ = true;
  finishing_ = true;
  if (thread_) {
    thread_->join();
  } else {
    show();
  }
}

void DownloadDisplay::show() {
  // a JSON report has no progress to show
  std::optional<DownloadProgress> progress;
  if (!settings_.json) {
    progress.emplace(stdout, progress_style_of(STDOUT_FILENO), terminal_columns(STDOUT_FILENO));
  }
  for (;;) {
    // read before looking: once finish() has been called, all there is to show is in the channel
    const bool last_look = finishing_;
    TryReceive next = events_.try_receive();
    const auto now = ProgressClock::now();
    if (auto* event = std::get_if<InstallerEvent>(&next)) {
      if (auto* downloading = std::get_if<stage::Downloading>(&event->stage)) {
        if (progress) progress->update(downloading->downloaded, downloading->total, now);
      } else if (std::holds_alternative<stage::Verifying>(event->stage)) {
        if (progress) progress->end(now);
        steps_.say(PipelineStep::Verify, "the package is on disk; byte count, SHA-256 and signature decide");
        return;
      }
      // An event was taken, so look again at once: a backlog is drained without sleeping, and the
      // exit, the idle tick and the sleep below are reached only when no event came.
      continue;
    }
    if (std::holds_alternative<ChannelDisconnected>(next) || last_look) break;
    if (progress) progress->tick(now);
    std::this_thread::sleep_for(POLL_INTERVAL);
  }
  if (progress) progress->end(ProgressClock::now());
}

void CheckObserver::before(PipelineStep step) {
  switch (step) {
    case PipelineStep::Download:
      return steps_.say(step, facts_.manifest->url + " into a private temporary folder");
    case PipelineStep::Unpack: {
      const ToolPaths& tools = settings_.installer.tools;
      return steps_.say(step, "unpacking with " + tools.tar +
                                  ", then the bundle's executable and identifier (" +
                                  tools.plutil + ")");
    }
    default:
      return;
  }
}

// The facts are filled first because compare_with_api reads the manifest from them. An empty
// failure list means the channel itself answered, so there is an API answer left to compare;
// otherwise the manifest already is the API's, and the first failure tells why the channel was
// passed over.
void CheckObserver::found(HttpsClient& client, const InstallerManifest& manifest,
                          const LookupTrail& trail) {
  facts_.manifest = manifest;
  facts_.address = trail.address;
  steps_.say(PipelineStep::Lookup, "Velmarion " + manifest.version + " from " + trail.address +
                                       ": " + std::to_string(manifest.size) + " bytes at " +
                                       manifest.url);
  if (trail.failures.empty()) {
    compare_with_api(client, settings_, steps_, facts_);
  } else {
    steps_.warn(facts_, "the channel fails and the installer takes the release from the API: " +
                            trail.failures.front().one_line());
  }
}

void CheckObserver::verified(const minisign::Signature& signature) {
  facts_.signature = signature;
  // the download's last lines come first
  display_.finish();
  steps_.say(PipelineStep::Verify, "SHA-256 " + facts_.manifest->sha256 + " and the signature by key " +
                           minisign::key_id_text(signature.key_id) + " hold");
}

// After a successful verification the display has finished already, and this finish() returns at
// once.
void CheckObserver::leaving(const std::filesystem::path& workspace) {
  // a failed download's last lines come first
  display_.finish();
  if (settings_.keep) {
    keep_unpacked(workspace / EXTRACTION_DIR_NAME, *settings_.keep, steps_, facts_);
  }
}

}  // namespace velmarion::release_tool
