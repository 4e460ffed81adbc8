// InstallerApp: the application object the window drives: the current stage, the worker's
// channel, the logo and the finish timer, and what happens in each frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/channel.hpp"
#include "base/stage.hpp"
#include "screen/installer_screen.hpp"
#include "shell/texts.hpp"
#include "shell/window.hpp"

namespace velmarion {

inline constexpr int WINDOW_WIDTH = 520;
inline constexpr int WINDOW_HEIGHT = 360;

// The window closes itself this long after Finished arrived.
inline constexpr std::chrono::nanoseconds AUTO_CLOSE_DELAY =
    std::chrono::seconds(1) + std::chrono::nanoseconds(500'000'000);

// The installer's one window: fixed 520 × 360, above other windows, with the embedded icon.
WindowDescription installer_window_description();

class InstallerApp final : public screen::FrameApp {
 public:
  using Clock = std::chrono::steady_clock;

  // What the application needs from outside: the program's entry starts spawn_worker with the
  // install pipeline and reads the monotonic clock; tests script both.
  struct Dependencies {
    std::function<EventReceiver()> start_worker;
    std::function<Clock::time_point()> now;
  };

  // Applies the screen theme, installs the fonts, makes the logo and starts the first worker.
  static std::unique_ptr<InstallerApp> create(screen::FrameContext& context,
                                              Dependencies dependencies);

  // One frame: apply every queued event, draw the screen, then retry, close or schedule.
  void update(screen::FrameContext& context) override;

  const InstallStage& stage() const { return stage_; }
  std::optional<Clock::time_point> finished_at() const { return finished_at_; }
  const screen::TextureHandle& logo() const { return logo_; }

 private:
  struct Token {
    explicit Token() = default;
  };

 public:
  // Only through create.
  InstallerApp(Token, Dependencies dependencies, screen::TextureHandle logo, EventReceiver events);

 private:

  Dependencies dependencies_;
  screen::TextureHandle logo_;
  EventReceiver events_;
  InstallStage stage_ = stage::Preparing{};
  std::optional<Clock::time_point> finished_at_;
  std::uint64_t attempt_ = 1;  // workers started: each retry is a new attempt
};

}  // namespace velmarion
