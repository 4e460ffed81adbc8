// Removing a folder with everything beneath it, saying which entry could not be removed.
#pragma once

#include <filesystem>

#include "base/error.hpp"

namespace velmarion {

// Removes `path` with everything beneath it; links, at the top or inside, are removed themselves
// and never followed. Nothing at `path` is success. A failure is the path of the entry that could
// not be examined, listed or removed, over the system's error: the user who has to remove the
// rest by hand learns where the removal stopped (a file of another user, a locked one, one the
// system protects).
Status remove_tree(const std::filesystem::path& path);

}  // namespace velmarion
