// The installer's window on a virtual display, seen from outside as a user sees it: the programs
// run as their own processes, and the pixels, the window system's properties and the frames
// they log tell what they show.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/temp_folder.hpp"
#include "screen/theme.hpp"
#include "screen/installer_screen.hpp"
#include "shell/app.hpp"
#include "shell/icon.hpp"
#include "shell/window.hpp"
#include "support/display_tools.hpp"
#include "support/files.hpp"
#include "support/paths.hpp"
#include "support/spawned_process.hpp"
#include "support/xvfb.hpp"

namespace velmarion {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Waits for the real programs are generous guards for a loaded machine, not measurements.
constexpr auto PATIENCE = 60s;

using testing::read_file;
using testing::write_file;

// ---- child processes ------------------------------------------------------------------------

// The environment of a program on the test display: the test's own, without the variables that
// would steer it, and with those a test sets.
class Environment {
 public:
  Environment() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "VELMARION_INSTALLER_PREVIEW",
                             "VELMARION_CHECK_STAGE", "VELMARION_CHECK_FRAME_LOG",
                             "VELMARION_CHECK_FROZEN_CLOCK"}) {
      changes_.emplace_back(name, std::nullopt);
    }
  }
  Environment& set(const std::string& name, const std::string& value) {
    changes_.emplace_back(name, value);
    return *this;
  }
  testing::SpawnOptions options(const fs::path& out, const fs::path& err) const {
    testing::SpawnOptions options;
    options.environment = changes_;
    options.standard_output = out;
    options.standard_error = err;
    return options;
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> changes_;
};

using testing::SpawnedProcess;

// Whether the program ended by itself with status 0 within the test's patience.
bool ends_with_zero(SpawnedProcess& program) {
  const auto end = program.wait_for_end(std::chrono::duration_cast<std::chrono::milliseconds>(PATIENCE));
  return end && end->exited_with(0);
}
bool running(SpawnedProcess& program) { return !program.wait_for_end(0ms); }

fs::path installer() { return testing::binary_dir() / "velmarion-installer"; }
fs::path window_check() { return testing::binary_dir() / "velmarion-window-check"; }
fs::path screenshots() { return testing::binary_dir() / "window-screenshots"; }

// ---- real windows on a virtual display ------------------------------------------------------

class OnDisplay : public testing::VirtualDisplaySuite {
 protected:
  static void SetUpTestSuite() {
    VirtualDisplaySuite::SetUpTestSuite();
    fs::create_directories(screenshots());
  }

  Environment environment() const { return Environment().set("DISPLAY", display()); }
  static const std::string& display() { return display_name(); }

  // `program` on the display, its output in the scratch folder.
  std::unique_ptr<SpawnedProcess> start(const fs::path& program, const Environment& environment) {
    return std::make_unique<SpawnedProcess>(
        program, environment.options(scratch.path() / "out", scratch.path() / "err"));
  }
  // The check program on the display, showing `stage` and logging its frames to `log`.
  std::unique_ptr<SpawnedProcess> start_window_check(const std::string& stage, const fs::path& log) {
    return start(window_check(), environment()
                                     .set("VELMARION_CHECK_STAGE", stage)
                                     .set("VELMARION_CHECK_FRAME_LOG", log.string()));
  }

  testing::ScratchDir scratch;
};

// The id of the installer's window on the display, once it is there.
std::string find_window(const std::string& display) {
  return testing::find_installer_window(display, PATIENCE);
}

struct Screenshot {
  IconImage image;
  using Pixel = testing::Pixel;
  Pixel at(int x, int y) const { return testing::pixel_at(image, x, y); }
  Pixel at(float x, float y) const { return at(static_cast<int>(x), static_cast<int>(y)); }
};

std::optional<Screenshot> take_screenshot(const std::string& display, const std::string& window,
                                          const fs::path& file) {
  auto image = testing::screenshot(display, window, file);
  if (!image) return std::nullopt;
  return Screenshot{std::move(*image)};
}

using testing::describe;
using testing::same;

// The accent fill, also while the busy look pulses it towards white.
bool accent_like(Screenshot::Pixel p) { return p.r >= 250 && p.g >= 195 && p.g <= 226 && p.b <= 95; }

// Where the screen lays things out in the installer's window, asked of the screen itself.
struct Layout {
  screen::Rect content = screen::InstallerScreen::panel_frame().content_area(
      ImVec2(0, 0), ImVec2(static_cast<float>(WINDOW_WIDTH), static_cast<float>(WINDOW_HEIGHT)));
  ImVec2 content_min = content.min;
  ImVec2 content_max = content.max;
  float content_width() const { return content_max.x - content_min.x; }
  // The footer of `stage`, and its button `which` (the footer must have it).
  screen::FooterLayout footer(const InstallStage& stage) const {
    return screen::InstallerScreen::footer_layout(stage, content);
  }
  screen::DrawnButton button(const InstallStage& stage, screen::ScreenButton which) const {
    for (const screen::DrawnButton& button : footer(stage).buttons) {
      if (button.which == which) return button;
    }
    ADD_FAILURE() << "no such button in the stage's footer";
    return screen::DrawnButton{which, ImVec2(0, 0), ImVec2(1, 1)};
  }
};

// What one stage must look like; returns what is wrong, empty when all is right.
using Expectation = std::function<std::vector<std::string>(const Screenshot&)>;

// The row through the middle of the bar, found by its fill in column `x`.
std::optional<int> bar_middle(const Screenshot& shot, int x,
                              const std::function<bool(Screenshot::Pixel)>& fill) {
  for (int y = 150; y < 300; ++y) {
    if (fill(shot.at(x, y))) return y + 3;
  }
  return std::nullopt;
}

std::vector<std::string> common_look(const Screenshot& shot) {
  const Layout layout;
  std::vector<std::string> wrong;
  // the margins, and the space between the header and the title
  for (auto [x, y] : {std::pair{3, 3}, {WINDOW_WIDTH - 4, WINDOW_HEIGHT - 4},
                      {300, static_cast<int>(layout.content_min.y) - 14},
                      {static_cast<int>(layout.content_min.x) - 22, 200}}) {
    if (!same(shot.at(x, y), screen::PANEL)) wrong.push_back("panel not white at " + std::to_string(x));
  }
  // the logo in the content's top left corner
  const auto logo = shot.at(layout.content_min.x + 8, layout.content_min.y + screen::LOGO_SIZE / 2);
  if (!(logo.r > 200 && logo.b < 120)) wrong.push_back("no logo: " + describe(logo));
  // the footer rule: one row of rule colour within the separator's strip, panel around it
  const float strip_top = layout.footer(stage::Preparing{}).separator_top;
  std::vector<int> rule_rows;
  for (int y = static_cast<int>(strip_top) - 2; y < static_cast<int>(strip_top + screen::SEPARATOR_HEIGHT) + 2; ++y) {
    if (same(shot.at(200, y), screen::RULE)) {
      rule_rows.push_back(y);
    } else if (!same(shot.at(200, y), screen::PANEL)) {
      wrong.push_back("neither rule nor panel at y " + std::to_string(y) + ": " + describe(shot.at(200, y)));
    }
  }
  if (rule_rows.empty()) wrong.push_back("no rule");
  if (rule_rows.size() > 1) wrong.push_back("rule thicker than one point");
  return wrong;
}

Expectation bar_look(float fraction, std::function<bool(Screenshot::Pixel)> fill, bool counter) {
  return [=](const Screenshot& shot) {
    std::vector<std::string> wrong = common_look(shot);
    const Layout layout;
    const int left = static_cast<int>(layout.content_min.x);
    const int right = static_cast<int>(layout.content_max.x);
    const float width = layout.content_width();
    const int fill_x = left + std::max(3, static_cast<int>(fraction * width * 0.5f));
    const auto middle = bar_middle(shot, fill_x, fill);
    if (!middle) {
      wrong.push_back("no bar fill at x " + std::to_string(fill_x));
      return wrong;
    }
    if (fraction < 0.9f) {
      const int track_x = left + static_cast<int>(fraction * width) + 30;
      if (!same(shot.at(track_x, *middle), screen::TRACK)) {
        wrong.push_back("no track right of the fill: " + describe(shot.at(track_x, *middle)));
      }
    } else if (!fill(shot.at(right - 8, *middle))) {
      wrong.push_back("bar not full: " + describe(shot.at(right - 8, *middle)));
    }
    // 8 points high: panel above and below
    if (!same(shot.at(fill_x, *middle - 5), screen::PANEL) ||
        !same(shot.at(fill_x, *middle + 6), screen::PANEL)) {
      wrong.push_back("bar is not 8 points high");
    }
    // the counter, right-aligned under the bar, in the muted colour
    int darkest = 255 * 3;
    Screenshot::Pixel darkest_pixel{255, 255, 255};
    for (int y = *middle + 14; y < *middle + 34; ++y) {
      for (int x = right - 118; x < right; ++x) {
        const auto p = shot.at(x, y);
        if (p.r + p.g + p.b < darkest) {
          darkest = p.r + p.g + p.b;
          darkest_pixel = p;
        }
      }
    }
    if (counter && !same(darkest_pixel, screen::MUTED, 24)) {
      wrong.push_back("no counter under the bar: darkest " + describe(darkest_pixel));
    }
    if (!counter && darkest < 700) wrong.push_back("a counter where none belongs");
    return wrong;
  };
}

// The accent button at the left of the footer, and the quit button to its right where `quit`.
std::vector<std::string> button_look(const Screenshot& shot, bool quit) {
  std::vector<std::string> wrong = common_look(shot);
  const Layout layout;
  const stage::Failed failed{"-"};
  const screen::DrawnButton accent =
      quit ? layout.button(failed, screen::ScreenButton::Retry)
           : layout.button(stage::Finished{"-"}, screen::ScreenButton::Finish);
  const float middle = (accent.min.y + accent.max.y) / 2;
  for (auto [x, y] : {std::pair{accent.min.x + 6, accent.min.y + 6},
                      {accent.max.x - 6, accent.max.y - 6}, {accent.min.x + 6, accent.max.y - 6}}) {
    if (!same(shot.at(x, y), screen::ACCENT)) wrong.push_back("accent button: " + describe(shot.at(x, y)));
  }
  if (!same(shot.at(accent.max.x + 4, middle), screen::PANEL)) wrong.push_back("accent button too wide");
  const screen::DrawnButton quit_button = layout.button(failed, screen::ScreenButton::Quit);
  const auto quit_corner = shot.at(quit_button.min.x + 6, quit_button.min.y + 6);
  if (quit) {
    for (auto p : {quit_corner, shot.at(quit_button.max.x - 6, quit_button.max.y - 6)}) {
      if (!same(p, screen::BUTTON_IDLE.fill)) wrong.push_back("quit button: " + describe(p));
    }
  } else if (same(quit_corner, screen::BUTTON_IDLE.fill)) {
    wrong.push_back("a quit button where none belongs");
  }
  return wrong;
}

const Expectation finished_look = [](const Screenshot& shot) {
  auto wrong = bar_look(1.0f, [](auto p) { return same(p, screen::SUCCESS); }, false)(shot);
  for (auto& w : button_look(shot, false)) wrong.push_back(w);
  return wrong;
};

const Expectation failed_look = [](const Screenshot& shot) {
  auto wrong = button_look(shot, true);
  for (int y = 150; y < 250; ++y) {
    const auto p = shot.at(300, y);
    if (accent_like(p) || same(p, screen::TRACK)) {
      wrong.push_back("a bar in Failed at y " + std::to_string(y));
      break;
    }
  }
  return wrong;
};

// Takes screenshots until the window looks as expected or patience runs out; keeps the last.
std::vector<std::string> check_window(const std::string& display, const std::string& name,
                                      const Expectation& expectation) {
  const std::string window = find_window(display);
  if (window.empty()) return {"the window did not appear"};
  const fs::path file = screenshots() / (name + ".png");
  std::vector<std::string> wrong = {"no screenshot"};
  const auto deadline = Clock::now() + PATIENCE;
  while (Clock::now() < deadline) {
    if (auto shot = take_screenshot(display, window, file)) {
      wrong = expectation(*shot);
      if (wrong.empty()) break;
    }
    std::this_thread::sleep_for(200ms);
  }
  return wrong;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// "<frames> <stage number>" from the check program's frame log.
std::pair<long, int> frame_log(const fs::path& log) {
  std::istringstream in(read_file(log));
  long frames = -1;
  int stage = -1;
  in >> frames >> stage;
  return {frames, stage};
}

// The number of workers the application has started, the third number of the frame log.
int workers_started(const fs::path& log) {
  std::istringstream in(read_file(log));
  long frames = -1;
  int stage = -1;
  int workers = -1;
  in >> frames >> stage >> workers;
  return workers;
}

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = Clock::now() + PATIENCE;
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

bool wait_for_stage(const fs::path& log, int stage) {
  return eventually([&] { return frame_log(log).second == stage; });
}

TEST_F(OnDisplay, TheWindowTellsTheWindowSystemItsFixedSizeNameAndIcon) {
  const fs::path log = scratch.path() / "frames";
  auto program = start_window_check("failed", log);
  ASSERT_TRUE(wait_for_stage(log, 6));  // drawing: the window is fully set up
  const std::string window = find_window(display());
  ASSERT_FALSE(window.empty());
  const std::string properties = testing::run_on_display(
      display(), "/usr/bin/xprop", {"-id", window, "WM_NORMAL_HINTS", "_NET_WM_NAME", "WM_CLASS"});
  EXPECT_NE(properties.find("program specified minimum size: 520 by 360"), std::string::npos)
      << properties;
  EXPECT_NE(properties.find("program specified maximum size: 520 by 360"), std::string::npos)
      << properties;
  EXPECT_NE(properties.find("_NET_WM_NAME(UTF8_STRING) = \"Velmarion 安装器\""), std::string::npos)
      << properties;
  // The icon's first two numbers are its width and height.
  const std::string icon = testing::run_on_display(
      display(), "/usr/bin/xprop",
      {"-id", window, "-notype", "-len", "16", "-f", "_NET_WM_ICON", "32c", " $0 $1\n",
       "_NET_WM_ICON"});
  EXPECT_EQ(icon, "_NET_WM_ICON 512 512\n");
}

TEST_F(OnDisplay, EveryStageLooksRight) {
  struct Case {
    const char* stage;
    int number;
    bool frozen_clock;
    Expectation look;
  };
  const Case cases[] = {
      {"preparing", 0, false, bar_look(0.03f, accent_like, false)},
      {"downloading", 1, false, bar_look(36'700'160.0f / 109'051'904.0f, accent_like, true)},
      {"verifying", 2, false, bar_look(1.0f, [](auto p) { return same(p, screen::ACCENT); }, false)},
      {"installing", 3, false, bar_look(1.0f, [](auto p) { return same(p, screen::ACCENT); }, false)},
      {"launching", 4, false, bar_look(1.0f, [](auto p) { return same(p, screen::SUCCESS); }, false)},
      {"finished", 5, true, finished_look},
      {"failed", 6, false, failed_look},
      {"failed-long", 6, false, failed_look},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    const fs::path log = scratch.path() / (std::string(c.stage) + ".frames");
    Environment env = environment()
                          .set("VELMARION_CHECK_STAGE", c.stage)
                          .set("VELMARION_CHECK_FRAME_LOG", log.string());
    if (c.frozen_clock) env.set("VELMARION_CHECK_FROZEN_CLOCK", "1");
    auto program = start(window_check(), env);
    ASSERT_TRUE(wait_for_stage(log, c.number));
    const auto wrong = check_window(display(), c.stage, c.look);
    EXPECT_TRUE(wrong.empty()) << joined(wrong) << "see " << (screenshots() / c.stage).string()
                               << ".png";
  }
}

TEST_F(OnDisplay, PreviewModeShowsTheDownloadAtOneHalf) {
  ASSERT_TRUE(fs::exists(installer())) << "velmarion-installer is built with the tests";
  for (const char* value : {"", "1"}) {
    SCOPED_TRACE(std::string("VELMARION_INSTALLER_PREVIEW=") + value);
    auto program = start(installer(), environment().set("VELMARION_INSTALLER_PREVIEW", value));
    const auto wrong = check_window(display(), std::string("preview-") + (*value ? "set" : "empty"),
                                    bar_look(0.5f, accent_like, true));
    EXPECT_TRUE(wrong.empty()) << joined(wrong);
    EXPECT_TRUE(running(*program));  // it stays until the user closes it
  }
}

TEST_F(OnDisplay, AfterFinishedTheWindowClosesByItselfAndLeavesAnEarlierLogAlone) {
  const fs::path log = scratch.path() / "Velmarion-Installer.log";
  write_file(log, "an earlier report\n");
  auto program = start(window_check(), environment()
                                           .set("VELMARION_CHECK_STAGE", "finished")
                                           .set("TMPDIR", scratch.path().string()));
  EXPECT_TRUE(ends_with_zero(*program));
  EXPECT_EQ(read_file(log), "an earlier report\n");
  EXPECT_EQ(read_file(scratch.path() / "err"), "");
}

TEST_F(OnDisplay, WithoutADisplayTheInstallerReportsAndEndsWithStatusZero) {
  ASSERT_TRUE(fs::exists(installer())) << "velmarion-installer is built with the tests";
  const fs::path log = scratch.path() / "Velmarion-Installer.log";
  write_file(log, std::string(4096, 'x'));
  for (int run = 0; run < 2; ++run) {
    auto program = start(installer(), Environment().set("TMPDIR", scratch.path().string()));
    EXPECT_TRUE(ends_with_zero(*program));
    const std::string report = read_file(log);
    EXPECT_EQ(report.rfind("Velmarion 安装器无法启动：\n\n", 0), 0u) << report;
    EXPECT_NE(report.find("DISPLAY"), std::string::npos) << report;
    EXPECT_EQ(report.back(), '\n');
    EXPECT_EQ(report.find('x'), std::string::npos);  // replaced, not appended to
    EXPECT_EQ(read_file(scratch.path() / "err"), report);
  }
}

// Frame rates are printed for the record, not judged; only the absence of frames in the
// failed stage without input is a property of the program.
TEST_F(OnDisplay, FramesFollowTheRedrawTimerAndStopAfterAFailure) {
  auto measure = [&](const char* stage, int number, Environment env) {
    const fs::path log = scratch.path() / (std::string(stage) + ".rate");
    env.set("VELMARION_CHECK_STAGE", stage).set("VELMARION_CHECK_FRAME_LOG", log.string());
    auto program = start(window_check(), env);
    EXPECT_TRUE(wait_for_stage(log, number));
    std::this_thread::sleep_for(1s);  // past start-up and the atlas rebuilds
    if (number == 6) {
      // The window system's own start-up events (mapping, focus) also draw frames: wait until
      // they are over, that is until a whole second passes without a frame.
      const auto deadline = Clock::now() + PATIENCE;
      for (long last = -1; Clock::now() < deadline;) {
        const long now = frame_log(log).first;
        if (now == last) break;
        last = now;
        std::this_thread::sleep_for(1s);
      }
    }
    const auto [before, stage_before] = frame_log(log);
    const auto start = Clock::now();
    std::this_thread::sleep_for(3s);
    const auto [after, stage_after] = frame_log(log);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double rate = static_cast<double>(after - before) / seconds;
    std::cout << "[ frames   ] " << stage << ": " << (after - before) << " frames in " << seconds
              << " s = " << rate << " per second\n";
    RecordProperty(std::string(stage) + "_frames_per_second", std::to_string(rate));
    return after - before;
  };
  measure("downloading", 1, environment());
  measure("preview", 1, environment().set("VELMARION_INSTALLER_PREVIEW", ""));
  EXPECT_EQ(measure("failed", 6, environment()), 0);
}

// ---- the keyboard, with real key presses --------------------------------------------------

using testing::press_keys;

TEST_F(OnDisplay, AfterAFailureTabShowsTheFocusReturnRetriesAndEscapeQuits) {
  const fs::path log = scratch.path() / "frames";
  auto program = start_window_check("failed", log);
  ASSERT_TRUE(wait_for_stage(log, 6));
  const std::string window = find_window(display());
  ASSERT_FALSE(window.empty());

  ASSERT_TRUE(press_keys(display(), window, {"Tab"}));
  // a ring in the focus colour, left of the retry button and clear of it
  const auto wrong = check_window(display(), "failed-focus", [](const Screenshot& shot) {
    std::vector<std::string> wrong = failed_look(shot);
    const Layout layout;
    const screen::DrawnButton retry = layout.button(stage::Failed{"-"}, screen::ScreenButton::Retry);
    const screen::DrawnButton quit = layout.button(stage::Failed{"-"}, screen::ScreenButton::Quit);
    const int middle = static_cast<int>((retry.min.y + retry.max.y) / 2);
    // just outside the button's left, top and right edges
    for (auto [x, y] : {std::pair{static_cast<int>(retry.min.x) - 3, middle},
                        {static_cast<int>(retry.centre().x), static_cast<int>(retry.min.y) - 3},
                        {static_cast<int>(retry.max.x) + 2, middle}}) {
      if (!same(shot.at(x, y), screen::FOCUS_RING, 8)) {
        wrong.push_back("no focus ring at " + std::to_string(x) + "," + std::to_string(y) + ": " +
                        describe(shot.at(x, y)));
      }
    }
    if (!same(shot.at(static_cast<int>(quit.max.x) + 4, middle), screen::PANEL)) {
      wrong.push_back("a ring around quit too");
    }
    return wrong;
  });
  EXPECT_TRUE(wrong.empty()) << joined(wrong);
  EXPECT_EQ(workers_started(log), 1) << "Tab only moves the focus";

  ASSERT_TRUE(press_keys(display(), window, {"Return"}));
  EXPECT_TRUE(eventually([&] { return workers_started(log) == 2; })) << "Return did not retry";
  ASSERT_TRUE(wait_for_stage(log, 6));  // the scripted worker fails again
  EXPECT_TRUE(running(*program));

  ASSERT_TRUE(press_keys(display(), window, {"Escape"}));
  EXPECT_TRUE(ends_with_zero(*program)) << "Escape did not quit";
  EXPECT_EQ(workers_started(log), 2);
}

TEST_F(OnDisplay, ControlWClosesTheWindowInAnyStage) {
  const fs::path log = scratch.path() / "frames";
  auto program = start_window_check("downloading", log);
  ASSERT_TRUE(wait_for_stage(log, 1));
  const std::string window = find_window(display());
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(press_keys(display(), window, {"ctrl+w"}));
  EXPECT_TRUE(ends_with_zero(*program)) << "Control+W did not close the window";
}

}  // namespace
}  // namespace velmarion
