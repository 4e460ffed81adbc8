// The absolute paths of the operating-system tools the installation runs.
#pragma once

#include <string>

namespace velmarion {

struct ToolPaths {
  std::string tar;     // /usr/bin/tar on macOS
  std::string plutil;  // /usr/bin/plutil on macOS; the project's stand-in on Linux
  std::string open;    // /usr/bin/open on macOS; the project's stand-in on Linux
};

}  // namespace velmarion
