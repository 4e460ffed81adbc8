// How `velmarion-release check` follows staging: the download's events shown on a thread of
// their own while staging runs on the caller's, and the step lines between staging's steps.
#pragma once

#include <optional>
#include <thread>

#include "base/channel.hpp"
#include "check_facts.hpp"
#include "check_settings.hpp"
#include "release/pipeline.hpp"

namespace velmarion::release_tool {

// Shows the Downloading events as a progress bar or lines, and the Verifying event as the step
// line that the package is on disk; ends there, or when the channel ends before it. Runs on a
// thread of its own, so that a bar keeps its rate and time left current between events; where
// no thread starts, the events are shown when finish() is called.
class DownloadDisplay {
 public:
  DownloadDisplay(EventReceiver events, const CheckSettings& settings, const Steps& steps);
  DownloadDisplay(const DownloadDisplay&) = delete;
  DownloadDisplay& operator=(const DownloadDisplay&) = delete;
  ~DownloadDisplay() { finish(); }

  // Returns once everything there is to show has been shown: staging has sent Verifying, or its
  // sender is gone. Called again, returns at once.
  void finish();

 private:
  void show();

  EventReceiver events_;
  const CheckSettings& settings_;
  const Steps& steps_;
  std::optional<std::thread> thread_;
  bool finished_ = false;
};

// The step lines between staging's steps, written on staging's thread: what the lookup found
// (with the API compared), where the download goes, and, once the display has shown the
// download's end, what verified and how the package is unpacked.
class CheckObserver final : public StagingObserver {
 public:
  CheckObserver(DownloadDisplay& display, const CheckSettings& settings, const Steps& steps,
                Facts& facts)
      : display_(display), settings_(settings), steps_(steps), facts_(facts) {}

  void before(StagingStep next, Staging& so_far) override;

 private:
  void found(HttpsClient& client, const ReleaseLookup& lookup);
  void verified(const InstallerManifest& manifest, const minisign::Signature& signature);

  DownloadDisplay& display_;
  const CheckSettings& settings_;
  const Steps& steps_;
  Facts& facts_;
};

}  // namespace velmarion::release_tool
