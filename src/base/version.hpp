// The installer's version, the one place it is written: the HTTPS client's User-Agent, the
// bundle's Info.plist (CMake reads the line below) and `velmarion-release --version` take it.
#pragma once

#include <string_view>

// A macro too, so that the User-Agent is joined to it at compile time.
#define VELMARION_VERSION "2.0"

namespace velmarion {

inline constexpr std::string_view INSTALLER_VERSION = VELMARION_VERSION;

}  // namespace velmarion
