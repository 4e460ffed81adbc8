#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui_internal.h>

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
#include "shell/app.hpp"
#include "shell/icon.hpp"
#include "shell/startup_report.hpp"
#include "shell/window.hpp"
#include "support/files.hpp"
#include "support/paths.hpp"
#include "support/scoped_env.hpp"
#include "support/xvfb.hpp"

extern char** environ;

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

// The environment of a child: ours, with some variables replaced or removed.
class Environment {
 public:
  Environment() {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::string text(*entry);
      const auto equals = text.find('=');
      if (equals != std::string::npos) values_[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "VELMARION_INSTALLER_PREVIEW",
                             "VELMARION_CHECK_STAGE", "VELMARION_CHECK_FRAME_LOG",
                             "VELMARION_CHECK_FROZEN_CLOCK"}) {
      values_.erase(name);
    }
  }
  Environment& set(const std::string& name, const std::string& value) {
    values_[name] = value;
    return *this;
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> list;
    for (const auto& [name, value] : values_) list.push_back(name + "=" + value);
    return list;
  }

 private:
  std::map<std::string, std::string> values_;
};

class Process {
 public:
  Process(const fs::path& program, const std::vector<std::string>& arguments,
          const Environment& environment, const fs::path& out, const fs::path& err) {
    std::vector<std::string> argument_list = {program.string()};
    argument_list.insert(argument_list.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : argument_list) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> entries = environment.entries();
    std::vector<char*> envp;
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int result = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(),
                                   envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) pid_ = -1;
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() { stop(); }

  bool started() const { return pid_ > 0; }
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid_ = -1;
      return false;
    }
    return true;
  }
  // The exit status once the process has ended by itself within `limit`.
  std::optional<int> wait_for(Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (running()) {
      if (Clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
    return exit_status_;
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_status_;
};

// Runs a tool to its end and returns what it printed (empty when it failed).
std::string run_tool(const fs::path& tool, const std::vector<std::string>& arguments,
                     const Environment& environment) {
  testing::ScratchDir scratch;
  Process process(tool, arguments, environment, scratch.path() / "out", scratch.path() / "err");
  if (!process.started()) return {};
  const auto status = process.wait_for(PATIENCE);
  if (status != 0) return {};
  return read_file(scratch.path() / "out");
}

fs::path installer() { return testing::binary_dir() / "velmarion-installer"; }
fs::path window_check() { return testing::binary_dir() / "velmarion-window-check"; }
fs::path screenshots() { return testing::binary_dir() / "window-screenshots"; }

// ---- start-up failure report ----------------------------------------------------------------

// Standard error of this process, caught in a file while it lives.
class CapturedStandardError {
 public:
  explicit CapturedStandardError(const fs::path& file) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~CapturedStandardError() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

class StartupReport : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) saved_tmpdir_ = old;
    ::setenv("TMPDIR", directory.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_tmpdir_) {
      ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  std::string report(const std::string& error_text) {
    const fs::path caught = scratch.path() / "stderr";
    {
      CapturedStandardError capture(caught);
      report_startup_failure(error_text);
    }
    return read_file(caught);
  }

  testing::ScratchDir directory;
  testing::ScratchDir scratch;
  std::optional<std::string> saved_tmpdir_;
};

TEST_F(StartupReport, GoesToTheLogInTmpdirAndToStandardErrorAndReplacesAnEarlierOne) {
  const fs::path log = directory.path() / "Velmarion-Installer.log";
  write_file(log, std::string(4096, 'x'));  // longer than the report: it must not survive

  const std::string expected = "Velmarion 安装器无法启动：\n\n无法初始化窗口系统: first\nsecond line\n";
  EXPECT_EQ(report("无法初始化窗口系统: first\nsecond line"), expected);
  EXPECT_EQ(read_file(log), expected);
  EXPECT_EQ(startup_log_path(), log);

  EXPECT_EQ(report("again"), "Velmarion 安装器无法启动：\n\nagain\n");
  EXPECT_EQ(read_file(log), "Velmarion 安装器无法启动：\n\nagain\n");
}

TEST_F(StartupReport, APlantedSymbolicLinkIsNotFollowed) {
  const fs::path victim = scratch.path() / "precious";
  write_file(victim, "keep me");
  fs::create_symlink(victim, directory.path() / "Velmarion-Installer.log");

  EXPECT_EQ(report("boom"), "Velmarion 安装器无法启动：\n\nboom\n");
  EXPECT_EQ(read_file(victim), "keep me");
  EXPECT_TRUE(fs::is_symlink(directory.path() / "Velmarion-Installer.log"));
}

TEST_F(StartupReport, APlantedPipeWithoutReaderDoesNotHoldTheReportBack) {
  const fs::path fifo = directory.path() / "Velmarion-Installer.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  // without a reader an open for writing would wait forever; the report still reaches stderr
  EXPECT_EQ(report("boom"), "Velmarion 安装器无法启动：\n\nboom\n");
}

TEST_F(StartupReport, AnUnusableTemporaryDirectoryLeavesOnlyStandardError) {
  ::setenv("TMPDIR", (directory.path() / "missing").c_str(), 1);
  EXPECT_EQ(report("boom"), "Velmarion 安装器无法启动：\n\nboom\n");
  EXPECT_FALSE(fs::exists(directory.path() / "missing"));
}

TEST_F(StartupReport, AnEmptyTmpdirCountsAsUnsetAsForTheWorkspace) {
  ::unsetenv("TMPDIR");
  const fs::path when_unset = startup_log_path();
  ::setenv("TMPDIR", "", 1);
  // not "Velmarion-Installer.log" in whatever folder the program was started from
  EXPECT_EQ(startup_log_path(), when_unset);
  EXPECT_TRUE(startup_log_path().is_absolute()) << startup_log_path();
  EXPECT_EQ(startup_log_path().parent_path(), user_temp_directory());
}

// ---- the shell in this process --------------------------------------------------------------

// Runs `probe` in the first frame of a real window with the installer's description, then
// closes the window.
Status run_probe(const std::function<void(ShellContext&)>& probe) {
  class Probe final : public FrameApp {
   public:
    explicit Probe(const std::function<void(ShellContext&)>& probe) : probe_(probe) {}
    void update(ShellContext& context) override {
      probe_(context);
      context.request_close();
    }

   private:
    std::function<void(ShellContext&)> probe_;
  };
  return run_window(APP_NAME, installer_window_description(),
                    [&](ShellContext&) { return std::make_unique<Probe>(probe); });
}

TEST(Shell, WithoutADisplayTheRunCallReturnsTheWindowSystemsError) {
  const char* display = std::getenv("DISPLAY");
  const std::optional<std::string> saved = display ? std::optional<std::string>(display) : std::nullopt;
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  bool factory_called = false;
  Status result = run_window(APP_NAME, installer_window_description(), [&](ShellContext&) {
    factory_called = true;
    return std::unique_ptr<FrameApp>();
  });
  if (saved) ::setenv("DISPLAY", saved->c_str(), 1);
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(factory_called);
  EXPECT_EQ(result.error().outermost(), "无法初始化窗口系统");
  EXPECT_NE(result.error().one_line().find("DISPLAY"), std::string::npos)
      << result.error().one_line();
}

// ---- real windows on a virtual display ------------------------------------------------------

class OnDisplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = testing::XvfbDisplay::start();
    ASSERT_TRUE(started.has_value()) << started.error();
    display_ = std::make_unique<testing::XvfbDisplay>(std::move(*started));
    fs::create_directories(screenshots());
  }
  static void TearDownTestSuite() { display_.reset(); }

  Environment environment() const { return Environment().set("DISPLAY", display_->name()); }

  // The check program on the display, showing `stage` and logging its frames to `log`.
  std::unique_ptr<Process> start_window_check(const std::string& stage, const fs::path& log) {
    return std::make_unique<Process>(window_check(), std::vector<std::string>{},
                                     environment()
                                         .set("VELMARION_CHECK_STAGE", stage)
                                         .set("VELMARION_CHECK_FRAME_LOG", log.string()),
                                     scratch.path() / "out", scratch.path() / "err");
  }

  static std::unique_ptr<testing::XvfbDisplay> display_;
  testing::ScratchDir scratch;
};
std::unique_ptr<testing::XvfbDisplay> OnDisplay::display_;

// The id of the installer's window on the display, once it is there.
std::string find_window(const Environment& environment) {
  const auto deadline = Clock::now() + PATIENCE;
  while (Clock::now() < deadline) {
    std::istringstream tree(run_tool("/usr/bin/xwininfo", {"-root", "-tree"}, environment));
    for (std::string line; std::getline(tree, line);) {
      if (line.find("\"Velmarion 安装器\":") != std::string::npos &&
          line.find("520x360") != std::string::npos) {
        std::istringstream words(line);
        std::string id;
        words >> id;
        return id;
      }
    }
    std::this_thread::sleep_for(100ms);
  }
  return {};
}

struct Screenshot {
  IconImage image;
  struct Pixel {
    int r, g, b;
  };
  Pixel at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
    return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]};
  }
};

std::optional<Screenshot> take_screenshot(const Environment& environment, const std::string& window,
                                          const fs::path& file) {
  run_tool("/usr/bin/import", {"-window", window, "png:" + file.string()}, environment);
  auto decoded = decode_png_rgba(read_file(file));
  if (!decoded || decoded->width != 520 || decoded->height != 360) return std::nullopt;
  return Screenshot{std::move(*decoded)};
}

bool same(Screenshot::Pixel p, screen::Rgb c, int tolerance = 0) {
  return std::abs(p.r - c.r) <= tolerance && std::abs(p.g - c.g) <= tolerance &&
         std::abs(p.b - c.b) <= tolerance;
}
// The accent fill, also while the busy look pulses it towards white.
bool accent_like(Screenshot::Pixel p) { return p.r >= 250 && p.g >= 195 && p.g <= 226 && p.b <= 95; }

std::string describe(Screenshot::Pixel p) {
  return "(" + std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) + ")";
}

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
  std::vector<std::string> wrong;
  for (auto [x, y] : {std::pair{3, 3}, {516, 356}, {300, 20}, {20, 200}}) {
    if (!same(shot.at(x, y), screen::PANEL)) wrong.push_back("panel not white at " + std::to_string(x));
  }
  const auto logo = shot.at(50, 64);
  if (!(logo.r > 200 && logo.b < 120)) wrong.push_back("no logo: " + describe(logo));
  // the footer rule: 1 point of rule colour, 8 + 2.5 points above the bottom margin
  if (!same(shot.at(200, 314), screen::RULE)) wrong.push_back("no rule: " + describe(shot.at(200, 314)));
  if (!same(shot.at(200, 313), screen::PANEL) || !same(shot.at(200, 315), screen::PANEL)) {
    wrong.push_back("rule thicker than one point");
  }
  return wrong;
}

Expectation bar_look(float fraction, std::function<bool(Screenshot::Pixel)> fill, bool counter) {
  return [=](const Screenshot& shot) {
    std::vector<std::string> wrong = common_look(shot);
    const int fill_x = 42 + std::max(3, static_cast<int>(fraction * 436 * 0.5f));
    const auto middle = bar_middle(shot, fill_x, fill);
    if (!middle) {
      wrong.push_back("no bar fill at x " + std::to_string(fill_x));
      return wrong;
    }
    if (fraction < 0.9f) {
      const int track_x = 42 + static_cast<int>(fraction * 436) + 30;
      if (!same(shot.at(track_x, *middle), screen::TRACK)) {
        wrong.push_back("no track right of the fill: " + describe(shot.at(track_x, *middle)));
      }
    } else if (!fill(shot.at(470, *middle))) {
      wrong.push_back("bar not full: " + describe(shot.at(470, *middle)));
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
      for (int x = 360; x < 478; ++x) {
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

std::vector<std::string> button_look(const Screenshot& shot, bool quit) {
  std::vector<std::string> wrong = common_look(shot);
  // the accent button at the left of the footer: 110 × 36 from x 42, bottom at y 292
  for (auto [x, y] : {std::pair{48, 262}, {146, 286}, {48, 286}}) {
    if (!same(shot.at(x, y), screen::ACCENT)) wrong.push_back("accent button: " + describe(shot.at(x, y)));
  }
  if (!same(shot.at(156, 274), screen::PANEL)) wrong.push_back("accent button too wide");
  if (quit) {
    for (auto [x, y] : {std::pair{166, 262}, {230, 286}}) {
      if (!same(shot.at(x, y), screen::BUTTON_IDLE.fill)) {
        wrong.push_back("quit button: " + describe(shot.at(x, y)));
      }
    }
  }
  return wrong;
}

const Expectation finished_look = [](const Screenshot& shot) {
  auto wrong = bar_look(1.0f, [](auto p) { return same(p, screen::SUCCESS); }, false)(shot);
  for (auto& w : button_look(shot, false)) wrong.push_back(w);
  if (same(shot.at(166, 262), screen::BUTTON_IDLE.fill)) wrong.push_back("a quit button in Finished");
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
std::vector<std::string> check_window(const Environment& environment, const std::string& name,
                                      const Expectation& expectation) {
  const std::string window = find_window(environment);
  if (window.empty()) return {"the window did not appear"};
  const fs::path file = screenshots() / (name + ".png");
  std::vector<std::string> wrong = {"no screenshot"};
  const auto deadline = Clock::now() + PATIENCE;
  while (Clock::now() < deadline) {
    if (auto shot = take_screenshot(environment, window, file)) {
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

TEST_F(OnDisplay, TheShellOpensTheDescribedWindow) {
  const char* display = std::getenv("DISPLAY");
  const std::optional<std::string> saved = display ? std::optional<std::string>(display) : std::nullopt;
  ::setenv("DISPLAY", display_->name().c_str(), 1);
  int floating = -1, resizable = -1, visible = -1, width = 0, height = 0;
  const char* ini = "unset";
  Status result = run_probe([&](ShellContext&) {
    GLFWwindow* window = glfwGetCurrentContext();
    floating = glfwGetWindowAttrib(window, GLFW_FLOATING);
    resizable = glfwGetWindowAttrib(window, GLFW_RESIZABLE);
    visible = glfwGetWindowAttrib(window, GLFW_VISIBLE);
    glfwGetWindowSize(window, &width, &height);
    ini = ImGui::GetIO().IniFilename;
  });
  if (saved) {
    ::setenv("DISPLAY", saved->c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
  ASSERT_TRUE(result.has_value()) << result.error().one_line();
  EXPECT_EQ(floating, GLFW_TRUE);
  EXPECT_EQ(resizable, GLFW_FALSE);
  EXPECT_EQ(visible, GLFW_TRUE);
  EXPECT_EQ(width, 520);
  EXPECT_EQ(height, 360);
  EXPECT_EQ(ini, nullptr);
}

TEST_F(OnDisplay, TheWindowTellsTheWindowSystemItsFixedSizeNameAndIcon) {
  const fs::path log = scratch.path() / "frames";
  auto program = start_window_check("failed", log);
  ASSERT_TRUE(program->started());
  ASSERT_TRUE(wait_for_stage(log, 6));  // drawing: the window is fully set up
  const std::string window = find_window(environment());
  ASSERT_FALSE(window.empty());
  const std::string properties = run_tool(
      "/usr/bin/xprop", {"-id", window, "WM_NORMAL_HINTS", "_NET_WM_NAME", "WM_CLASS"}, environment());
  EXPECT_NE(properties.find("program specified minimum size: 520 by 360"), std::string::npos)
      << properties;
  EXPECT_NE(properties.find("program specified maximum size: 520 by 360"), std::string::npos)
      << properties;
  EXPECT_NE(properties.find("_NET_WM_NAME(UTF8_STRING) = \"Velmarion 安装器\""), std::string::npos)
      << properties;
  // The icon's first two numbers are its width and height.
  const std::string icon = run_tool("/usr/bin/xprop",
                                    {"-id", window, "-notype", "-len", "16", "-f", "_NET_WM_ICON",
                                     "32c", " $0 $1\n", "_NET_WM_ICON"},
                                    environment());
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
    Process program(window_check(), {}, env, scratch.path() / "out", scratch.path() / "err");
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(wait_for_stage(log, c.number));
    const auto wrong = check_window(environment(), c.stage, c.look);
    EXPECT_TRUE(wrong.empty()) << joined(wrong) << "see " << (screenshots() / c.stage).string()
                               << ".png";
  }
}

TEST_F(OnDisplay, PreviewModeShowsTheDownloadAtOneHalf) {
  ASSERT_TRUE(fs::exists(installer())) << "velmarion-installer is built with the tests";
  for (const char* value : {"", "1"}) {
    SCOPED_TRACE(std::string("VELMARION_INSTALLER_PREVIEW=") + value);
    Process program(installer(), {}, environment().set("VELMARION_INSTALLER_PREVIEW", value),
                    scratch.path() / "out", scratch.path() / "err");
    ASSERT_TRUE(program.started());
    const auto wrong = check_window(environment(), std::string("preview-") + (*value ? "set" : "empty"),
                                    bar_look(0.5f, accent_like, true));
    EXPECT_TRUE(wrong.empty()) << joined(wrong);
    EXPECT_TRUE(program.running());  // it stays until the user closes it
  }
}

TEST_F(OnDisplay, AfterFinishedTheWindowClosesByItselfAndLeavesAnEarlierLogAlone) {
  const fs::path log = scratch.path() / "Velmarion-Installer.log";
  write_file(log, "an earlier report\n");
  Process program(window_check(), {},
                  environment().set("VELMARION_CHECK_STAGE", "finished").set("TMPDIR", scratch.path().string()),
                  scratch.path() / "out", scratch.path() / "err");
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.wait_for(PATIENCE), 0);
  EXPECT_EQ(read_file(log), "an earlier report\n");
  EXPECT_EQ(read_file(scratch.path() / "err"), "");
}

TEST_F(OnDisplay, WithoutADisplayTheInstallerReportsAndEndsWithStatusZero) {
  ASSERT_TRUE(fs::exists(installer())) << "velmarion-installer is built with the tests";
  const fs::path log = scratch.path() / "Velmarion-Installer.log";
  write_file(log, std::string(4096, 'x'));
  for (int run = 0; run < 2; ++run) {
    Process program(installer(), {}, Environment().set("TMPDIR", scratch.path().string()),
                    scratch.path() / "out", scratch.path() / "err");
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.wait_for(PATIENCE), 0);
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
    Process program(window_check(), {}, env, scratch.path() / "out", scratch.path() / "err");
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

// Gives the window the keyboard focus (there is no window manager to do it) and presses `keys`
// as a user would, in xdotool's names ("Tab", "ctrl+w").
bool press_keys(const Environment& environment, const std::string& window,
                const std::vector<std::string>& keys) {
  // the tool prints nothing; it is run for its exit status
  testing::ScratchDir scratch;
  std::vector<std::string> arguments = {"windowfocus", "--sync", window, "key", "--delay", "100"};
  arguments.insert(arguments.end(), keys.begin(), keys.end());
  Process tool("/usr/bin/xdotool", arguments, environment, scratch.path() / "out",
               scratch.path() / "err");
  return tool.started() && tool.wait_for(PATIENCE) == 0;
}

TEST_F(OnDisplay, AfterAFailureTabShowsTheFocusReturnRetriesAndEscapeQuits) {
  const fs::path log = scratch.path() / "frames";
  auto program = start_window_check("failed", log);
  ASSERT_TRUE(program->started());
  ASSERT_TRUE(wait_for_stage(log, 6));
  const std::string window = find_window(environment());
  ASSERT_FALSE(window.empty());

  ASSERT_TRUE(press_keys(environment(), window, {"Tab"}));
  // a ring in the focus colour, left of the retry button and clear of it
  const auto wrong = check_window(environment(), "failed-focus", [](const Screenshot& shot) {
    std::vector<std::string> wrong = failed_look(shot);
    for (auto [x, y] : {std::pair{39, 274}, {97, 253}, {154, 274}}) {
      if (!same(shot.at(x, y), screen::FOCUS_RING, 8)) {
        wrong.push_back("no focus ring at " + std::to_string(x) + "," + std::to_string(y) + ": " +
                        describe(shot.at(x, y)));
      }
    }
    if (!same(shot.at(240, 274), screen::PANEL)) wrong.push_back("a ring around quit too");
    return wrong;
  });
  EXPECT_TRUE(wrong.empty()) << joined(wrong);
  EXPECT_EQ(workers_started(log), 1) << "Tab only moves the focus";

  ASSERT_TRUE(press_keys(environment(), window, {"Return"}));
  EXPECT_TRUE(eventually([&] { return workers_started(log) == 2; })) << "Return did not retry";
  ASSERT_TRUE(wait_for_stage(log, 6));  // the scripted worker fails again
  EXPECT_TRUE(program->running());

  ASSERT_TRUE(press_keys(environment(), window, {"Escape"}));
  EXPECT_EQ(program->wait_for(PATIENCE), 0) << "Escape did not quit";
  EXPECT_EQ(workers_started(log), 2);
}

TEST_F(OnDisplay, ControlWClosesTheWindowInAnyStage) {
  const fs::path log = scratch.path() / "frames";
  auto program = start_window_check("downloading", log);
  ASSERT_TRUE(program->started());
  ASSERT_TRUE(wait_for_stage(log, 1));
  const std::string window = find_window(environment());
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(press_keys(environment(), window, {"ctrl+w"}));
  EXPECT_EQ(program->wait_for(PATIENCE), 0) << "Control+W did not close the window";
}

// The toolkit sees only which keys are down when a frame starts. A key pressed and released
// while the program is busy between two frames must count all the same.
TEST_F(OnDisplay, AKeyTappedBetweenTwoFramesIsNotLost) {
  testing::ScopedEnv display("DISPLAY", display_->name());
  struct Seen {
    bool tapped = false;
    int shortcuts = 0;
  };
  class TapProbe final : public FrameApp {
   public:
    TapProbe(const Environment& environment, Seen& seen) : environment_(environment), seen_(seen) {}
    void update(ShellContext& context) override {
      ++frames_;
      if (context.command_shortcut('W')) ++seen_.shortcuts;
      if (frames_ == 2) {
        // Both the press and the release reach the window before the next frame begins.
        const std::string window = find_window(environment_);
        seen_.tapped = !window.empty() && press_keys(environment_, window, {"ctrl+w"});
      }
      if (frames_ == 20) context.request_close();
      context.request_frame_after(10ms);
    }

   private:
    Environment environment_;
    Seen& seen_;
    int frames_ = 0;
  };
  Seen seen;
  Status result = run_window(APP_NAME, installer_window_description(), [&](ShellContext&) {
    return std::make_unique<TapProbe>(environment(), seen);
  });
  ASSERT_TRUE(result.has_value()) << result.error().one_line();
  ASSERT_TRUE(seen.tapped);
  EXPECT_EQ(seen.shortcuts, 1);
}

}  // namespace
}  // namespace velmarion
