// The installer's entry: one fixed window driven by InstallerApp; a window that cannot run
// leaves a report in the temporary directory and on standard error. It makes the build's
// settings one value, applies the installer's environment to the release addresses, and hands
// the value down.
#include "base/process_end.hpp"
#include "release/installer_settings.hpp"
#include "release/source.hpp"
#include "settings.hpp"
#include "shell/app.hpp"
#include "shell/startup_report.hpp"
#include "shell/window.hpp"

int main() {
  using namespace velmarion;
  InstallerSettings settings = settings::installer_settings();
  // read once per process: every attempt, retries included, asks the same addresses
  settings.source = ReleaseSource::from_environment(settings.source);
  Status result = run_window(APP_NAME, installer_window_description(),
                             [&settings](screen::FrameContext& context) {
                               return InstallerApp::create(context, settings);
                             });
  if (!result) report_startup_failure(result.error().one_line());
  // Workers are never joined, and one may still be inside libcurl or OpenSSL: the clean-up of a
  // normal exit would tear those down under it. A placement's renames are let finish.
  end_process_now(0);
}
