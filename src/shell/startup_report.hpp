// The start-up failure report: what is left behind when the window itself cannot run.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "shell/texts.hpp"

namespace velmarion {

inline constexpr std::string_view STARTUP_LOG_NAME = "Velmarion-Installer.log";

// The heading followed directly by the shell's error text.
std::string startup_failure_message(std::string_view error_text);

// "Velmarion-Installer.log" in the user's temporary directory: TMPDIR when it is set and not
// empty, else the directory the system reports for the user, else /tmp.
std::filesystem::path startup_log_path();

// Writes the message and a line feed to the log file (replacing an earlier report), then to
// standard error. A log that cannot be written is passed over in silence.
void report_startup_failure(std::string_view error_text);

}  // namespace velmarion
