/*
 * Turns a request path into a file in two stages: the text is checked and joined to the root
 * segment by segment, then the result is resolved on disk and compared with the root.
 */
#include "served_path.hpp"

#include <algorithm>

namespace velmarion::release_tool {

namespace fs = std::filesystem;

std::optional<fs::path> resolve_served_path(const fs::path& root, std::string_view request_path) {
  if (!request_path.starts_with('/') || request_path.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  fs::path candidate = root;
  std::string_view rest = request_path.substr(1);
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    // A doubled or trailing slash makes an empty segment, so "/", "/a/" and "/a//b" are refused.
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    candidate /= fs::path(segment);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }

  // Links inside the folder may point anywhere; what counts is where they end.
  std::error_code error;
  const fs::path resolved = fs::canonical(candidate, error);
  if (error) return std::nullopt;
  const auto [root_end, resolved_at] =
      std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
  // Compares whole path components, so /srv/rel2 is not under /srv/rel as a plain text prefix
  // would suggest. The root itself is refused too.
  if (root_end != root.end() || resolved_at == resolved.end()) return std::nullopt;
  if (!fs::is_regular_file(resolved, error)) return std::nullopt;
  return resolved;
}

std::string_view content_type_of(const fs::path& file) {
  return file.extension() == ".json" ? "application/json" : "application/octet-stream";
}

}  // namespace velmarion::release_tool
