// The reading of one response head from its bytes as received: pure, so that it is checked by a
// table of cases and fuzzed apart from the transfer machinery.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velmarion {

// What the client takes from a head.
struct ResponseHead {
  long status = 0;     // the three-digit code of the status line
  std::string reason;  // the status line's reason phrase; empty when it has none (HTTP/2)
  std::optional<std::string> location;  // the last Location field, trimmed (it may be empty)
  // The body length the head announces: its last readable Content-Length, unless the status
  // has no body (1xx, 204, 304) or the body comes in chunks.
  std::optional<std::uint64_t> content_length;

  friend bool operator==(const ResponseHead&, const ResponseHead&) = default;
};

// Reads `head`: a status line ("HTTP/1.1 404 Not Found", "HTTP/2 200") and the header fields,
// each line ending in LF or CR LF, optionally closed by the blank line. Field names are compared
// without regard to case; lines that are no field of interest are passed over. Fails with
// "invalid response head" over what is wrong: no status line, no three-digit status code, a
// Content-Length without digits, bytes after the blank line.
Result<ResponseHead> parse_response_head(std::string_view head);

// Whether `line` (as received) begins a new head: a status line.
bool is_status_line(std::string_view line);

// Whether `line` (as received) is the blank line that ends a head.
bool is_head_end(std::string_view line);

}  // namespace velmarion
