// The line a failed installation leaves on standard error, written the same way by the
// installer's worker and by the release tool's check.
#pragma once

#include <string>
#include <string_view>

namespace velmarion {

// The start of the line; the Failed stage's message follows it.
inline constexpr std::string_view FAILURE_LINE_PREFIX = "Velmarion installation failed: ";

// FAILURE_LINE_PREFIX followed by `message`, without a line feed.
std::string failure_line(std::string_view message);

// The failure line and a line feed on standard error, in one write, so that concurrent writers
// cannot split it; flushed.
void write_failure_line(std::string_view message);

}  // namespace velmarion
