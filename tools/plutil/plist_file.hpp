// Reading one string value from a property-list file, for the project's macOS tool stand-ins.
#pragma once

#include <string>

namespace velmarion::tools {

struct PlistString {
  std::string value;
  std::string problem;  // empty on success, else why there is no value
  bool ok() const { return problem.empty(); }
};

// The string stored under `key` in the top-level dictionary of the XML or binary property list
// at `path`.
PlistString read_plist_string(const std::string& path, const std::string& key);

}  // namespace velmarion::tools
