/*
 * Joins prefix, message and line feed in memory before anything reaches stdio; an empty message
 * still gives a complete line.
 */
#include "base/failure_line.hpp"

#include <cstdio>

namespace velmarion {

std::string failure_line(std::string_view message) {
  std::string line(FAILURE_LINE_PREFIX);
  line += message;
  return line;
}

void write_failure_line(std::string_view message) {
  const std::string line = failure_line(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace velmarion
