// The product's InstallerApp::create, apart from app.cpp so that code which drives the
// application with other workers does not pull in the installation pipeline.
#include "shell/app.hpp"
#include "shell/worker.hpp"

namespace velmarion {

std::unique_ptr<InstallerApp> InstallerApp::create(ShellContext& context) {
  return create(context, Dependencies{[] { return spawn_worker(); }, [] { return Clock::now(); }});
}

}  // namespace velmarion
