// The real installer, start to end: velmarion-installer-test (the installer's own entry with the
// test key and root) opens its window on a virtual display and installs from a loopback release
// service into a test home; a failed run is retried with a click on the window's retry button.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "support/spawned_process.hpp"
#include "screen/installer_screen.hpp"
#include "screen/theme.hpp"
#include "shell/app.hpp"
#include "shell/icon.hpp"
#include "support/bundle_fixture.hpp"
#include "support/display_tools.hpp"
#include "support/files.hpp"
#include "support/install_state.hpp"
#include "support/paths.hpp"
#include "support/release_fixture.hpp"
#include "support/xvfb.hpp"

namespace velmarion {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::pixel_at;
using testing::same;

// Guards against a hung program on a loaded machine; nothing here is a measurement.
constexpr auto PATIENCE = 120s;
const std::string FAILURE_PREFIX = "Velmarion installation failed: ";

// A footer button's box in whole window pixels (one point is one pixel on the test display).
struct Box {
  int left, top, right, bottom;
};

// Where the screen lays out `which` of a failed run's footer in the installer's window.
Box failed_footer_button(screen::ScreenButton which) {
  using screen::InstallerScreen;
  const ImVec2 window(static_cast<float>(WINDOW_WIDTH), static_cast<float>(WINDOW_HEIGHT));
  const screen::FooterLayout footer = InstallerScreen::footer_layout(
      stage::Failed{"-"}, InstallerScreen::panel_frame().content_area(ImVec2(0, 0), window));
  for (const screen::DrawnButton& button : footer.buttons) {
    if (button.which == which) {
      return Box{static_cast<int>(button.min.x), static_cast<int>(button.min.y),
                 static_cast<int>(button.max.x), static_cast<int>(button.max.y)};
    }
  }
  ADD_FAILURE() << "a failed run's footer has no such button";
  return Box{0, 0, 1, 1};
}

// The release service of a run in another process: the channel file and the package, which a
// test may swap for a broken one or hold midway while the installer talks to it. Apart from
// testing::ReleaseService, whose answers are fixed before the first request: here every answer
// is read under a lock, as it may change while the server answers.
class SwappableReleaseService {
 public:
  // Where the service stops answering until it is stopped itself.
  enum class Hold { Nowhere, ManifestRequest, PackageMidway };

  explicit SwappableReleaseService(const std::string& package, Hold hold = Hold::Nowhere)
      : package_(package), served_(package), hold_(hold) {
    server_ = std::make_unique<testing::LoopbackServer>([this](testing::Connection& c) {
      const std::string target = c.request().target;
      if (target == "/channel/darwin-x86_64.json") {
        if (hold_ == Hold::ManifestRequest) return hold_here(c);
        c.respond(200, "OK", manifest_text());
      } else if (target == "/files/Velmarion.app.tar.gz") {
        if (hold_ == Hold::PackageMidway) {
          const std::string body = served();
          c.write_head(200, "OK", "Content-Length: " + std::to_string(body.size()) + "\r\n");
          c.write(std::string_view(body).substr(0, body.size() / 2));
          return hold_here(c);
        }
        testing::send_with_length(c, served());
      } else {
        c.respond(404, "Not Found", "");
      }
    });
    // the server already runs: the handler reads the manifest under the lock (the installer's
    // request comes later, but through another process, which a race detector cannot follow)
    InstallerManifest manifest =
        testing::signed_manifest(package_, server_->url("/files/Velmarion.app.tar.gz"));
    std::lock_guard lock(mutex_);
    manifest_ = std::move(manifest);
  }

  // Serves `bytes` in place of the signed package from now on.
  void serve_instead(std::string bytes) {
    std::lock_guard lock(mutex_);
    served_ = std::move(bytes);
  }
  std::string served() const {
    std::lock_guard lock(mutex_);
    return served_;
  }
  std::string url(std::string_view path) const { return server_->url(path); }
  // Whether a request has reached the hold.
  bool holding() const { return holding_; }
  int manifest_requests() const {
    int count = 0;
    for (const auto& request : server_->requests()) count += request.target == "/channel/darwin-x86_64.json";
    return count;
  }

 private:
  std::string manifest_text() const {
    std::lock_guard lock(mutex_);
    return testing::manifest_json(manifest_);
  }
  void hold_here(testing::Connection& c) {
    holding_ = true;
    c.pause(PATIENCE);  // ends early when the server stops
  }

  std::string package_;
  InstallerManifest manifest_;
  mutable std::mutex mutex_;
  std::string served_;
  Hold hold_;
  std::atomic<bool> holding_{false};
  std::unique_ptr<testing::LoopbackServer> server_;
};

class EndToEnd : public testing::VirtualDisplaySuite {
 protected:
  static void SetUpTestSuite() {
    VirtualDisplaySuite::SetUpTestSuite();
    fs::create_directories(screenshots());
  }

  void SetUp() override {
    home_ = scratch_.path() / "home";
    tmp_ = scratch_.path() / "tmp";
    fs::create_directories(home_ / "Applications" / "Velmarion.app" / "Contents");
    testing::write_file(home_ / "Applications" / "Velmarion.app" / "Contents" / "old-marker", "old");
    fs::create_directories(tmp_);
    const fs::path package = scratch_.path() / "Velmarion.app.tar.gz";
    testing::write_package(package);
    release_ = std::make_unique<SwappableReleaseService>(testing::read_file(package));
  }

  static fs::path screenshots() { return testing::binary_dir() / "e2e-screenshots"; }
  fs::path installed() const { return home_ / "Applications" / "Velmarion.app"; }
  fs::path mark() const { return scratch_.path() / "launched"; }
  fs::path standard_error() const { return scratch_.path() / "installer.err"; }

  std::unique_ptr<testing::SpawnedProcess> start_installer() {
    testing::SpawnOptions options;
    options.environment = {
        {"DISPLAY", display_name()},
        {"HOME", home_.string()},
        {"TMPDIR", tmp_.string()},
        {"VELMARION_INSTALLER_CHANNEL_URL", release_->url("/channel")},
        {"VELMARION_INSTALLER_API_URL", release_->url("/api")},
        {"VELMARION_INSTALLER_PREVIEW", std::nullopt},
        {testing::LAUNCH_MARK_VARIABLE, mark().string()},
        {"no_proxy", "*"},
        {"NO_PROXY", "*"},
    };
    options.standard_error = standard_error();
    // VELMARION_E2E_INSTALLER names another build of the same entry (the self-contained one)
    const char* other_build = ::getenv("VELMARION_E2E_INSTALLER");
    const fs::path program = other_build && *other_build
                                 ? fs::path(other_build)
                                 : testing::binary_dir() / "velmarion-installer-test";
    return std::make_unique<testing::SpawnedProcess>(program, options);
  }

  bool workspace_left() const {
    for (const auto& entry : fs::directory_iterator(tmp_)) {
      if (entry.path().filename().string().starts_with("velmarion-installer-")) return true;
    }
    return false;
  }

  // The checks of a completed installation over the earlier copy.
  void expect_installed_and_launched() {
    EXPECT_TRUE(fs::is_regular_file(installed() / "Contents/MacOS/dorvanek-desktop-shell"));
    EXPECT_FALSE(fs::exists(installed() / "Contents" / "old-marker"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(home_ / "Applications" / ".Velmarion.app.previous")));
    EXPECT_TRUE(testing::wait_for_launch_mark(mark(), 1s)) << "the application was not started";
    EXPECT_FALSE(workspace_left());
  }

  testing::ScratchDir scratch_;
  fs::path home_, tmp_;
  std::unique_ptr<SwappableReleaseService> release_;
};

// The installer's window on the test display, once it is there; nothing when `program` (if
// given) ends first.
std::string find_window(testing::SpawnedProcess* program = nullptr) {
  return testing::find_installer_window(EndToEnd::display_name(), PATIENCE, [program] {
    return program != nullptr && program->wait_for_end(0ms).has_value();
  });
}

// A screenshot of the window, kept under the build folder for a person to look at.
std::optional<IconImage> screenshot(const std::string& window, const std::string& name) {
  return testing::screenshot(EndToEnd::display_name(), window,
                             testing::binary_dir() / "e2e-screenshots" / (name + ".png"));
}

// The Failed footer: the retry button filled with the accent all over its box (no border, no
// hover look), the quit button in the theme's idle look to its right.
bool shows_retry_and_quit(const IconImage& image) {
  const Box retry = failed_footer_button(screen::ScreenButton::Retry);
  const Box quit = failed_footer_button(screen::ScreenButton::Quit);
  const int middle = (retry.top + retry.bottom) / 2;
  for (const auto& [x, y] : {std::pair{retry.left + 6, retry.top + 6}, {retry.right - 6, retry.top + 6},
                            {retry.left + 6, retry.bottom - 6}, {retry.right - 6, retry.bottom - 6},
                            {retry.left + 20, middle}}) {
    if (!same(pixel_at(image, x, y), screen::ACCENT)) return false;
  }
  // the gap between the two buttons
  if (!same(pixel_at(image, (retry.right + quit.left) / 2, middle), screen::PANEL)) return false;
  return same(pixel_at(image, quit.left + 6, quit.top + 6), screen::BUTTON_IDLE.fill) &&
         same(pixel_at(image, quit.right - 6, quit.bottom - 6), screen::BUTTON_IDLE.fill);
}


// The installer's failure reports among the lines of its standard error.
std::vector<std::string> failure_lines(const std::string& standard_error) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < standard_error.size()) {
    std::size_t end = standard_error.find('\n', start);
    if (end == std::string::npos) break;  // a line still being written
    const std::string line = standard_error.substr(start, end - start);
    if (line.starts_with(FAILURE_PREFIX)) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Polls `condition` every `interval` until it holds or patience runs out.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds interval = 50ms) {
  const auto give_up_at = Clock::now() + PATIENCE;
  while (Clock::now() < give_up_at) {
    if (condition()) return true;
    std::this_thread::sleep_for(interval);
  }
  return false;
}

// Whether the window comes to show the failure's retry and quit buttons; the last look is kept
// as PICTURE.png.
::testing::AssertionResult comes_to_show_retry_and_quit(const std::string& window,
                                                        const std::string& picture) {
  if (eventually([&] {
        auto image = screenshot(window, picture);
        return image && shows_retry_and_quit(*image);
      })) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "the window does not show the retry and quit buttons; see "
         << (testing::binary_dir() / "e2e-screenshots" / (picture + ".png"));
}

// Presses and releases the retry button of the failure's footer.
::testing::AssertionResult click_retry(const std::string& window) {
  const Box retry = failed_footer_button(screen::ScreenButton::Retry);
  if (testing::click(EndToEnd::display_name(), window, (retry.left + retry.right) / 2,
                     (retry.top + retry.bottom) / 2)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the click on retry did not reach the window";
}

TEST_F(EndToEnd, InstallsLaunchesAndClosesItsWindowByItself) {
  auto installer = start_installer();
  // Once the new bundle is in place the window is still open (the launch and the finish are
  // yet to come); it then closes by itself.
  ASSERT_TRUE(eventually([&] {
    return fs::exists(installed() / "Contents/MacOS/dorvanek-desktop-shell") &&
           !fs::exists(installed() / "Contents" / "old-marker");
  })) << testing::read_file(standard_error());
  const bool open_after_placement = !installer->wait_for_end(0ms).has_value();
  auto end = installer->wait_for_end(PATIENCE);

  ASSERT_TRUE(end) << "the window did not close by itself";
  EXPECT_TRUE(end->exited_with(0));
  EXPECT_TRUE(open_after_placement) << "the window closed before the installation was complete";
  EXPECT_EQ(failure_lines(testing::read_file(standard_error())), std::vector<std::string>{})
      << testing::read_file(standard_error());
  expect_installed_and_launched();
  EXPECT_EQ(release_->manifest_requests(), 1);
}

TEST_F(EndToEnd, AFailedRunShowsRetryAndARetryAfterTheFixInstalls) {
  std::string tampered = release_->served();
  tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x20);
  release_->serve_instead(tampered);

  auto installer = start_installer();
  const std::vector<std::string> expected_report = {FAILURE_PREFIX + "安装包 SHA-256 校验失败"};
  ASSERT_TRUE(eventually([&] { return !failure_lines(testing::read_file(standard_error())).empty(); }))
      << "no failure report: " << testing::read_file(standard_error());
  EXPECT_EQ(failure_lines(testing::read_file(standard_error())), expected_report);

  const std::string window = find_window();
  ASSERT_FALSE(window.empty()) << "the installer's window did not appear";
  ASSERT_TRUE(comes_to_show_retry_and_quit(window, "failed"));
  EXPECT_FALSE(installer->wait_for_end(0ms)) << "a failed run must leave the window open";
  EXPECT_TRUE(fs::exists(installed() / "Contents" / "old-marker")) << "the earlier copy was touched";
  EXPECT_FALSE(workspace_left());

  // The server is fixed; the user presses and releases the retry button.
  release_->serve_instead(testing::read_file(scratch_.path() / "Velmarion.app.tar.gz"));
  EXPECT_TRUE(click_retry(window));

  auto end = installer->wait_for_end(PATIENCE);
  ASSERT_TRUE(end) << "the retried installation did not complete and close the window";
  EXPECT_TRUE(end->exited_with(0));
  EXPECT_EQ(failure_lines(testing::read_file(standard_error())), expected_report)
      << "the retry failed too";
  EXPECT_EQ(release_->manifest_requests(), 2);
  expect_installed_and_launched();
}

TEST_F(EndToEnd, RefusesWhileVelmarionRunsAndARetryAfterItEndsInstalls) {
  // the installed copy runs: a process started from its executable's path
  const fs::path executable =
      installed() / "Contents" / "MacOS" / std::string(testing::FIXTURE_EXECUTABLE);
  const auto running = testing::start_copy_at(executable);
  const testing::FileTree earlier = testing::snapshot_tree(installed());

  auto installer = start_installer();
  const std::vector<std::string> expected_report = {FAILURE_PREFIX +
                                                    "Velmarion 正在运行，请先退出"};
  ASSERT_TRUE(eventually([&] { return !failure_lines(testing::read_file(standard_error())).empty(); }))
      << "no failure report: " << testing::read_file(standard_error());
  EXPECT_EQ(failure_lines(testing::read_file(standard_error())), expected_report);
  EXPECT_EQ(testing::tree_difference(earlier, testing::snapshot_tree(installed())), "")
      << "the running copy was touched";
  EXPECT_FALSE(running->wait_for_end(0ms)) << "the running copy ended";
  EXPECT_FALSE(fs::exists(mark())) << "a launch was reported for a copy that was never replaced";
  EXPECT_FALSE(workspace_left());

  // The user quits Velmarion, then presses and releases the retry button.
  running->send(SIGKILL);
  ASSERT_TRUE(running->wait_for_end(PATIENCE));
  const std::string window = find_window();
  ASSERT_FALSE(window.empty()) << "the installer's window did not appear";
  ASSERT_TRUE(comes_to_show_retry_and_quit(window, "running"));
  EXPECT_TRUE(click_retry(window));

  auto end = installer->wait_for_end(PATIENCE);
  ASSERT_TRUE(end) << "the retried installation did not complete and close the window";
  EXPECT_TRUE(end->exited_with(0));
  EXPECT_EQ(failure_lines(testing::read_file(standard_error())), expected_report)
      << "the retry failed too";
  expect_installed_and_launched();
}

// ---- the window closed by the user while the worker runs -------------------------------------

enum class CloseMoment { DuringTheLookup, DuringTheDownload, DuringThePlacement, InFailed, InFinished };
enum class Kept { EarlierCopy, NewCopy, EitherCopy };
struct CloseCase {
  const char* name;
  CloseMoment moment;
  Kept kept;
};

class ClosingTheWindow : public EndToEnd, public ::testing::WithParamInterface<CloseCase> {};

// The title bar's close button in each stage of a run: the program ends at once with status 0,
// whatever the worker was doing (inside libcurl, OpenSSL, or the placement), without a word from
// a sanitizer, and leaves a complete bundle at the target: the earlier one or the new one.
TEST_P(ClosingTheWindow, EndsTheProgramWithStatusZeroAndACompleteBundle) {
  const CloseMoment moment = GetParam().moment;
  const std::string package = testing::read_file(scratch_.path() / "Velmarion.app.tar.gz");
  const fs::path backup = home_ / "Applications" / ".Velmarion.app.previous";
  switch (moment) {
    case CloseMoment::DuringTheLookup:
      release_ = std::make_unique<SwappableReleaseService>(package, SwappableReleaseService::Hold::ManifestRequest);
      break;
    case CloseMoment::DuringTheDownload:
      release_ = std::make_unique<SwappableReleaseService>(package, SwappableReleaseService::Hold::PackageMidway);
      break;
    case CloseMoment::DuringThePlacement:
      // an earlier copy of a few thousand files: its backup takes a while to remove after the
      // renames, so that the close comes while the placement is still under way
      for (int i = 0; i < 3000; ++i) {
        testing::write_file(installed() / "Contents" / ("old-" + std::to_string(i)), "old");
      }
      break;
    case CloseMoment::InFailed: {
      std::string tampered = package;
      tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x20);
      release_->serve_instead(tampered);
      break;
    }
    case CloseMoment::InFinished:
      break;
  }
  const testing::FileTree earlier = testing::snapshot_tree(installed());
  const fs::path unpacked = scratch_.path() / "unpacked";
  fs::create_directories(unpacked);
  testing::unpack_release(package, unpacked);
  const testing::FileTree next = testing::snapshot_tree(unpacked / "Velmarion.app");

  auto installer = start_installer();
  const std::string window = find_window(installer.get());
  ASSERT_FALSE(window.empty()) << "the installer's window did not appear; "
                               << testing::read_file(standard_error());
  const auto moment_reached = [&] {
    switch (moment) {
      case CloseMoment::DuringTheLookup:
      case CloseMoment::DuringTheDownload:
        return release_->holding();
      case CloseMoment::DuringThePlacement:
        return fs::exists(fs::symlink_status(backup)) || fs::exists(mark());
      case CloseMoment::InFailed:
        return !failure_lines(testing::read_file(standard_error())).empty();
      case CloseMoment::InFinished:
        return fs::exists(mark());
    }
    return false;
  };
  bool ended_before = false;
  const bool reached = eventually(
      [&] { return moment_reached() || (ended_before = installer->wait_for_end(0ms).has_value()); },
      1ms);
  ASSERT_TRUE(reached && !ended_before)
      << "the installer " << (ended_before ? "ended" : "was still running") << " before the moment; "
      << testing::read_file(standard_error());
  // the stage that follows the report or the launch is drawn at the next frame
  if (moment == CloseMoment::InFailed || moment == CloseMoment::InFinished) std::this_thread::sleep_for(200ms);

  const bool still_open = !installer->wait_for_end(0ms).has_value();
  const bool asked = testing::request_window_close(display_name(), std::stoul(window));
  auto end = installer->wait_for_end(PATIENCE);
  ASSERT_TRUE(end) << "closing the window did not end the program";
  // only the automatic close after Finished may come first
  EXPECT_TRUE(asked || (moment == CloseMoment::InFinished && !still_open))
      << "the window did not take the close request";
  EXPECT_TRUE(end->exited_with(0)) << (end->signalled ? "signal " : "status ") << end->status;
  const std::string errors = testing::read_file(standard_error());
  EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;

  const testing::FileTree at_target = testing::snapshot_tree(installed());
  const Kept kept = GetParam().kept;
  const bool earlier_kept = testing::tree_difference(earlier, at_target).empty();
  const bool next_installed = testing::tree_difference(next, at_target).empty();
  if (kept == Kept::EitherCopy) {
    EXPECT_TRUE(earlier_kept || next_installed) << testing::tree_difference(next, at_target);
    // a backup whose removal was cut off holds nothing but what was left of the earlier copy
    EXPECT_TRUE(testing::is_part_of(testing::snapshot_tree(backup), earlier));
  } else {
    if (kept == Kept::EarlierCopy) {
      EXPECT_TRUE(earlier_kept) << testing::tree_difference(earlier, at_target);
    } else {
      EXPECT_TRUE(next_installed) << testing::tree_difference(next, at_target);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(backup)));
  }
}

const CloseCase CLOSE_CASES[] = {
    {"DuringTheLookup", CloseMoment::DuringTheLookup, Kept::EarlierCopy},
    {"DuringTheDownload", CloseMoment::DuringTheDownload, Kept::EarlierCopy},
    {"DuringThePlacement", CloseMoment::DuringThePlacement, Kept::EitherCopy},
    {"InFailed", CloseMoment::InFailed, Kept::EarlierCopy},
    {"InFinished", CloseMoment::InFinished, Kept::NewCopy},
};
INSTANTIATE_TEST_SUITE_P(InEachStage, ClosingTheWindow, ::testing::ValuesIn(CLOSE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmarion
