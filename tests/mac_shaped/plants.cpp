// Faults planted for the self-test of the Mac-shaped run (scripts/test-mac-shaped --self-test):
// each class once, on the line marked "planted:", which the run must name. No test of the
// system: built as mac_shaped_plants and registered with no ctest.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <filesystem>
#include <string>

#include "screen/installer_screen.hpp"
#include "shell/fonts.hpp"
#include "support/files.hpp"
#include "support/headless_shell.hpp"

namespace velmarion::screen {
namespace {

namespace fs = std::filesystem;

// The working folder as the system reports it, once a test has gone into `folder`.
fs::path reported_working_folder(const fs::path& folder) {
  const fs::path before = fs::current_path();
  fs::current_path(folder);
  const fs::path reported = fs::current_path();
  fs::current_path(before);
  return reported;
}

TEST(Planted, NothingPlanted) {
  testing::ScratchDir scratch;
  EXPECT_EQ(reported_working_folder(scratch.path()), fs::canonical(scratch.path()));
}

TEST(Planted, AFixturePathLeftUnresolved) {
  testing::ScratchDir scratch;
  EXPECT_EQ(reported_working_folder(scratch.path()), scratch.path());  // planted: unresolved path
}

// The installer's screen in a headless shell with the system's fonts.
struct Screen {
  Screen() { load_interface_fonts(shell.context()); }
  void frame(const InstallStage& stage) {
    shell.frame([&] { draw(stage); });
  }
  void draw(const InstallStage& stage) {
    CentralPanel panel(InstallerScreen::panel_frame());
    InstallerScreen::draw(panel, stage, 1, logo, shell.context());
  }
  testing::HeadlessShell shell;
  TextureHandle logo = shell.context().load_texture("velmarion-logo", ColorImage{1, 1, {0, 0, 0, 0}});
};

TEST(Planted, ControlAssumedToCopy) {
  Screen screen;
  const InstallStage failed = stage::Failed{"x"};
  ImGui::SetClipboardText("before");
  screen.frame(failed);
  screen.shell.press_key(screen.shell.context().letter_key('C'), {.control = true},
                         [&] { screen.draw(failed); });
  EXPECT_EQ(std::string(ImGui::GetClipboardText()), "x");  // planted: Control assumed to copy
}

TEST(Planted, APointFromOneFacesMetrics) {
  Screen screen;
  const InstallStage failed = stage::Failed{
      "无法下载安装包: 安装包大小与发布信息不一致（期望 109051904 字节，实际收到 54525952 "
      "字节）: https://download.velmarion.example/vc/desktop/releases/2.4.1/Velmarion.app.tar.gz"
      " https://mirror.velmarion.example/vc/desktop/releases/2.4.1/Velmarion.app.tar.gz"};
  // on the explanation's last line as Noto Sans CJK SC sets it (y from 181 to 242 there)
  screen.shell.move_pointer(ImVec2(120, 238));
  for (int i = 0; i < 3; ++i) screen.frame(failed);
  const ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
  EXPECT_TRUE(tooltip != nullptr && tooltip->Active);  // planted: a point from one face's metrics
}

TEST(Planted, ProcReadOutsideALinuxOnlyBlock) {
  EXPECT_TRUE(fs::exists("/proc/self/exe"));  // planted: /proc read
}

TEST(Planted, AWholeTestSkipped) {
  GTEST_SKIP() << "nothing to do here";  // planted: a whole-test skip
}

}  // namespace
}  // namespace velmarion::screen
