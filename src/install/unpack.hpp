// Unpacking the verified package and proving that it holds the Velmarion application bundle.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "install/texts.hpp"
#include "install/tools.hpp"

namespace velmarion {

inline constexpr std::string_view EXTRACTION_DIR_NAME = "extracted";
inline constexpr std::string_view BUNDLE_NAME = "Velmarion.app";
// Both relative to the bundle.
inline constexpr std::string_view BUNDLE_EXECUTABLE_PATH = "Contents/MacOS/dorvanek-desktop-shell";
inline constexpr std::string_view BUNDLE_INFO_PLIST_PATH = "Contents/Info.plist";
inline constexpr std::string_view EXPECTED_BUNDLE_IDENTIFIER = "com.dorvanek.desktop";

// The label of a failure of the bundle checks, set here so that the pipeline tells it from a
// failure of the unpacking before them: its step table names the step so.
inline constexpr std::string_view BUNDLE_CHECK_LABEL = "bundle";

// Unpacks `package` with the archive tool into workspace/"extracted" (which must not exist yet),
// then proves the bundle there: its executable is a regular file and its identifier, read with
// the property-list tool, is exactly EXPECTED_BUNDLE_IDENTIFIER. Returns the bundle path.
// Whatever was unpacked stays in the workspace, also after a failure. The bundle checks' errors
// are labelled BUNDLE_CHECK_LABEL; the unpacking's have no label.
Result<std::filesystem::path> unpack_package(const std::filesystem::path& workspace,
                                             const std::filesystem::path& package,
                                             const ToolPaths& tools);

// A tool's output as text: decoded as UTF-8 with each invalid sequence replaced by U+FFFD, then
// without Unicode White_Space at either end.
std::string tool_output_text(std::string_view raw);

}  // namespace velmarion
