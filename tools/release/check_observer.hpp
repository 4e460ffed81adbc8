// How `velmarion-release check` follows the dry run: the download's events shown on a thread of
// their own while the run goes on on the caller's, and the step lines between its steps.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

#include "base/channel.hpp"
#include "check_facts.hpp"
#include "check_settings.hpp"
#include "release/pipeline.hpp"

namespace velmarion::release_tool {

// Shows the Downloading events as a progress bar or lines, and the Verifying event as the step
// line that the package is on disk; ends there, or once finish() is called and no event is left
// to show. Runs on a thread of its own, so that a bar keeps its rate and time left current
// between events; where no thread starts, the events are shown when finish() is called.
class DownloadDisplay {
 public:
  DownloadDisplay(EventReceiver events, const CheckSettings& settings, const Steps& steps);
  DownloadDisplay(const DownloadDisplay&) = delete;
  DownloadDisplay& operator=(const DownloadDisplay&) = delete;
  ~DownloadDisplay() { finish(); }

  // Returns once everything sent so far has been shown, up to Verifying. Called again, returns
  // at once.
  void finish();

 private:
  void show();

  EventReceiver events_;
  const CheckSettings& settings_;
  const Steps& steps_;
  std::optional<std::thread> thread_;
  std::atomic<bool> finishing_ = false;
  bool finished_ = false;
};

// The step lines between the run's steps, written on the run's thread: what the lookup found
// (with the API compared), where the download goes, once the display has shown the download's
// end what verified, how the package is unpacked, and the unpacked files kept when asked. What
// it is told goes into the facts.
class CheckObserver final : public PipelineObserver {
 public:
  CheckObserver(DownloadDisplay& display, const CheckSettings& settings, const Steps& steps,
                Facts& facts)
      : display_(display), settings_(settings), steps_(steps), facts_(facts) {}

  void before(PipelineStep step) override;
  void found(HttpsClient& client, const InstallerManifest& manifest,
             const LookupTrail& trail) override;
  void verified(const minisign::Signature& signature) override;
  void leaving(const std::filesystem::path& workspace) override;

 private:

  DownloadDisplay& display_;
  const CheckSettings& settings_;
  const Steps& steps_;
  Facts& facts_;
};

}  // namespace velmarion::release_tool
