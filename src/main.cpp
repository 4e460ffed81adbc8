// The installer's entry, and the one place that wires it: the build's settings become one value,
// the worker runs the install pipeline with it, and the window gets the application, which sees
// only a way to start a worker and a clock. A window that cannot run leaves a report in the
// temporary directory and on standard error.
#include "base/process_end.hpp"
#include "release/installer_settings.hpp"
#include "release/pipeline.hpp"
#include "settings.hpp"
#include "shell/app.hpp"
#include "shell/startup_report.hpp"
#include "shell/window.hpp"
#include "shell/worker.hpp"

int main() {
  using namespace velmarion;
  InstallerSettings settings = settings::installer_settings();
  if (std::optional<std::string> library = settings::curl_library_from_environment()) {
    settings.curl_library = std::move(*library);
  }
  // each worker runs with its own copy
  InstallPipeline pipeline = [settings](EventSender& events) {
    return run_install_pipeline(events, settings);
  };
  InstallerApp::Dependencies dependencies{[pipeline] { return spawn_worker(pipeline); },
                                          [] { return InstallerApp::Clock::now(); }};
  Status result = run_window(APP_NAME, installer_window_description(),
                             [&dependencies](screen::FrameContext& context) {
                               return InstallerApp::create(context, dependencies);
                             });
  if (!result) report_startup_failure(result.error().one_line());
  // Workers are never joined, and one may still be inside libcurl or OpenSSL: the clean-up of a
  // normal exit would tear those down under it. A placement's renames are let finish.
  end_process_now(0);
}
