// The product's InstallerApp::create, apart from app.cpp so that code which drives the
// application with other workers does not pull in the installation pipeline.
#include "release/installer_settings.hpp"
#include "shell/app.hpp"
#include "shell/worker.hpp"

namespace velmarion {

std::unique_ptr<InstallerApp> InstallerApp::create(screen::FrameContext& context,
                                                   const InstallerSettings& settings) {
  return create(context, Dependencies{[settings] { return spawn_worker(settings); },
                                      [] { return Clock::now(); }});
}

}  // namespace velmarion
