// The names in an open folder, read through a listing of its own.
#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"

namespace velmarion {

// The names of the entries in the folder open as `dir_fd`, "." and ".." left out, read in full
// before the caller changes anything in it: some file systems skip entries of a folder that
// changes while it is read, and no listing stays open while the caller walks further down.
// `dir_fd` stays the caller's.
Result<std::vector<std::string>> folder_entry_names(int dir_fd);

}  // namespace velmarion
