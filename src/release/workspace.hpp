// Workspace: the run's temporary directory, removed with everything in it when the run ends.
#pragma once

#include <string_view>

#include "base/temp_folder.hpp"

namespace velmarion {

inline constexpr std::string_view WORKSPACE_PREFIX = "velmarion-installer-";
// The package's file name in the run's workspace.
inline constexpr std::string_view PACKAGE_FILE_NAME = "Velmarion.app.tar.gz";

// Made with TempFolder::create(WORKSPACE_PREFIX).
using Workspace = TempFolder;

}  // namespace velmarion
