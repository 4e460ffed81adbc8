// A test program: the installer's real window and application, driven by a scripted worker so
// that the window can be shown in any stage on a test display.
//
//   VELMARION_CHECK_STAGE      preparing, downloading, verifying, installing, launching,
//                              finished, failed, failed-long, or run (every stage in turn)
//   VELMARION_CHECK_FRAME_LOG  a file rewritten after every frame with
//                              "<frames> <stage number> <workers started>"
//   VELMARION_CHECK_FROZEN_CLOCK  if set, the application's clock stands still, so Finished stays
//
// VELMARION_INSTALLER_PREVIEW is honoured as in the product: the worker is the real one.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "shell/app.hpp"
#include "shell/startup_report.hpp"
#include "shell/window.hpp"
#include "shell/worker.hpp"

namespace {

using namespace velmarion;
using namespace std::chrono_literals;

constexpr std::uint64_t PACKAGE_SIZE = 109'051'904;
constexpr std::string_view VERSION = "2.4.1";

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

Status scripted_run(EventSender& events, const std::string& target) {
  const bool paced = target == "run";
  auto step = [&](InstallStage stage, std::chrono::milliseconds pause) {
    events.send(std::move(stage));
    if (paced) std::this_thread::sleep_for(pause);
  };
  step(stage::Preparing{}, 1200ms);
  if (target == "preparing") return {};
  if (target == "failed") {
    return fail(context("无法获取发布信息",
                        InstallerError("连接被拒绝（127.0.0.1:9）\r\n这一行不会显示")));
  }
  if (target == "failed-long") {
    return fail(context(
        "无法下载安装包",
        context("安装包大小与发布信息不一致（期望 109051904 字节，实际收到 54525952 字节）",
                InstallerError("https://download.velmarion.example/vc/desktop/releases/2.4.1/"
                               "Velmarion.app.tar.gz"))));
  }
  if (target == "downloading") {
    step(stage::Downloading{0, PACKAGE_SIZE}, 0ms);
    step(stage::Downloading{36'700'160, PACKAGE_SIZE}, 0ms);  // 35 MiB: a third
    return {};
  }
  for (std::uint64_t downloaded = 0; downloaded < PACKAGE_SIZE; downloaded += 3 * 1'048'576) {
    step(stage::Downloading{downloaded, PACKAGE_SIZE}, 60ms);
  }
  step(stage::Downloading{PACKAGE_SIZE, PACKAGE_SIZE}, 300ms);
  step(stage::Verifying{}, 1200ms);
  if (target == "verifying") return {};
  step(stage::Installing{std::string(VERSION)}, 1200ms);
  if (target == "installing") return {};
  step(stage::Launching{std::string(VERSION)}, 1200ms);
  if (target == "launching") return {};
  step(stage::Finished{std::string(VERSION)}, 0ms);
  return {};
}

// Counts the frames and tells the test where the window stands.
class CountingApp final : public screen::FrameApp {
 public:
  CountingApp(std::unique_ptr<InstallerApp> app, const std::string& log_path,
              const int& workers_started)
      : app_(std::move(app)), workers_started_(workers_started) {
    if (!log_path.empty()) log_ = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  }
  ~CountingApp() override {
    if (log_ >= 0) ::close(log_);
  }

  void update(screen::FrameContext& context) override {
    app_->update(context);
    ++frames_;
    if (log_ < 0) return;
    const std::string line = std::to_string(frames_) + " " +
                             std::to_string(app_->stage().index()) + " " +
                             std::to_string(workers_started_) + "\n";
    if (::pwrite(log_, line.data(), line.size(), 0) == static_cast<ssize_t>(line.size())) {
      if (::ftruncate(log_, static_cast<off_t>(line.size())) != 0) return;
    }
  }

 private:
  std::unique_ptr<InstallerApp> app_;
  const int& workers_started_;
  int log_ = -1;
  std::uint64_t frames_ = 0;
};

}  // namespace

int main() {
  const std::string target = environment("VELMARION_CHECK_STAGE");
  const std::string log_path = environment("VELMARION_CHECK_FRAME_LOG");
  const bool frozen_clock = std::getenv("VELMARION_CHECK_FROZEN_CLOCK") != nullptr;

  int workers_started = 0;
  InstallerApp::Dependencies dependencies;
  dependencies.start_worker = [target, &workers_started] {
    ++workers_started;
    return spawn_worker([target](EventSender& events) { return scripted_run(events, target); });
  };
  const auto start = InstallerApp::Clock::now();
  dependencies.now = [frozen_clock, start] {
    return frozen_clock ? start : InstallerApp::Clock::now();
  };

  Status result = run_window(
      APP_NAME, installer_window_description(), [&](screen::FrameContext& context) {
        return std::make_unique<CountingApp>(InstallerApp::create(context, dependencies),
                                             log_path, workers_started);
      });
  if (!result) report_startup_failure(result.error().one_line());
  return 0;
}
