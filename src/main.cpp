// The installer's entry: one fixed window driven by InstallerApp; a window that cannot run
// leaves a report in the temporary directory and on standard error.
#include "shell/app.hpp"
#include "base/process_end.hpp"
#include "shell/startup_report.hpp"
#include "shell/window.hpp"

int main() {
  using namespace velmarion;
  Status result = run_window(APP_NAME, installer_window_description(),
                             [](ShellContext& context) { return InstallerApp::create(context); });
  if (!result) report_startup_failure(result.error().one_line());
  // Workers are never joined, and one may still be inside libcurl or OpenSSL: the clean-up of a
  // normal exit would tear those down under it. A placement's renames are let finish.
  end_process_now(0);
}
