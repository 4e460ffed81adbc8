/*
 * Copies the tool paths from the settings into strings, by position: tar, plutil, open.
 */
#include "install/tools.hpp"

#include "settings.hpp"

namespace velmarion {

ToolPaths ToolPaths::from_settings() {
  return ToolPaths{std::string(settings::TAR_TOOL), std::string(settings::PLUTIL_TOOL),
                   std::string(settings::OPEN_TOOL)};
}

}  // namespace velmarion
