// The window shell in this process: the run call without a display, and on a virtual display
// the window it opens and the keys it lets through.
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/app.hpp"
#include "shell/window.hpp"
#include "support/display_tools.hpp"
#include "support/scoped_env.hpp"
#include "support/xvfb.hpp"

namespace velmarion {
namespace {

using namespace std::chrono_literals;

// Waits for the real programs are generous guards for a loaded machine, not measurements.
constexpr auto PATIENCE = 60s;

// Runs `probe` in the first frame of a real window with the installer's description, then
// closes the window.
Status run_probe(const std::function<void(screen::FrameContext&)>& probe) {
  class Probe final : public screen::FrameApp {
   public:
    explicit Probe(const std::function<void(screen::FrameContext&)>& probe) : probe_(probe) {}
    void update(screen::FrameContext& context) override {
      probe_(context);
      context.request_close();
    }

   private:
    std::function<void(screen::FrameContext&)> probe_;
  };
  return run_window(APP_NAME, installer_window_description(),
                    [&](screen::FrameContext&) { return std::make_unique<Probe>(probe); });
}

TEST(Shell, WithoutADisplayTheRunCallReturnsTheWindowSystemsError) {
  const char* display = std::getenv("DISPLAY");
  const std::optional<std::string> saved = display ? std::optional<std::string>(display) : std::nullopt;
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  bool factory_called = false;
  Status result = run_window(APP_NAME, installer_window_description(), [&](screen::FrameContext&) {
    factory_called = true;
    return std::unique_ptr<screen::FrameApp>();
  });
  if (saved) ::setenv("DISPLAY", saved->c_str(), 1);
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(factory_called);
  EXPECT_EQ(result.error().outermost(), "无法初始化窗口系统");
  EXPECT_NE(result.error().one_line().find("DISPLAY"), std::string::npos)
      << result.error().one_line();
}

class ShellOnDisplay : public testing::VirtualDisplaySuite {
 protected:
  static const std::string& display() { return display_name(); }
};

// The id of the installer's window on the display, once it is there.
std::string find_window(const std::string& display) {
  return testing::find_installer_window(display, PATIENCE);
}

using testing::press_keys;

TEST_F(ShellOnDisplay, TheShellOpensTheDescribedWindow) {
  const char* display = std::getenv("DISPLAY");
  const std::optional<std::string> saved = display ? std::optional<std::string>(display) : std::nullopt;
  ::setenv("DISPLAY", display_name().c_str(), 1);
  int floating = -1, resizable = -1, visible = -1, width = 0, height = 0;
  const char* ini = "unset";
  Status result = run_probe([&](screen::FrameContext&) {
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

// The toolkit sees only which keys are down when a frame starts. A key pressed and released
// while the program is busy between two frames must count all the same.
TEST_F(ShellOnDisplay, AKeyTappedBetweenTwoFramesIsNotLost) {
  testing::ScopedEnv display_variable("DISPLAY", display());
  struct Seen {
    bool tapped = false;
    int shortcuts = 0;
  };
  class TapProbe final : public screen::FrameApp {
   public:
    TapProbe(std::string display, Seen& seen) : display_(std::move(display)), seen_(seen) {}
    void update(screen::FrameContext& context) override {
      ++frames_;
      if (context.command_shortcut('W')) ++seen_.shortcuts;
      if (frames_ == 2) {
        // Both the press and the release reach the window before the next frame begins.
        const std::string window = find_window(display_);
        seen_.tapped = !window.empty() && press_keys(display_, window, {"ctrl+w"});
      }
      if (frames_ == 20) context.request_close();
      context.request_frame_after(10ms);
    }

   private:
    std::string display_;
    Seen& seen_;
    int frames_ = 0;
  };
  Seen seen;
  Status result = run_window(APP_NAME, installer_window_description(), [&](screen::FrameContext&) {
    return std::make_unique<TapProbe>(display(), seen);
  });
  ASSERT_TRUE(result.has_value()) << result.error().one_line();
  ASSERT_TRUE(seen.tapped);
  EXPECT_EQ(seen.shortcuts, 1);
}

}  // namespace
}  // namespace velmarion
