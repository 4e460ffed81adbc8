// Which file of the release folder a request names: never anything outside the folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace velmarion::release_tool {

// The file that the decoded request path `request_path` names under `root` (which must be
// canonical), after every symbolic link is resolved; nothing when the path is malformed (not
// absolute, empty, "." or ".." segments, NUL bytes), leaves the root, names nothing, or names
// something other than a regular file.
std::optional<std::filesystem::path> resolve_served_path(const std::filesystem::path& root,
                                                         std::string_view request_path);

// The content type the server announces for a file.
std::string_view content_type_of(const std::filesystem::path& file);

}  // namespace velmarion::release_tool
