/*
 * Turns the raw bytes of one response head into a ResponseHead, keeping no state between calls.
 * parse_response_head cuts off one line at a time: the first must be a status line, and later ones
 * are picked by field name. The first malformed part ends the reading with an error made by
 * invalid. The transfer uses is_status_line and is_head_end to gather its block, which it hands
 * over without the blank line, so the parser accepts a head with or without one.
 */
#include "net/response_head.hpp"

#include <limits>

#include "base/text.hpp"

namespace velmarion {
namespace {

bool starts_with_case_insensitive(std::string_view text, std::string_view lower_prefix) {
  return text.size() >= lower_prefix.size() &&
         equal_ignoring_ascii_case(text.substr(0, lower_prefix.size()), lower_prefix);
}

bool contains_case_insensitive(std::string_view text, std::string_view lower_word) {
  // The bound is a sum because text.size() - lower_word.size() would wrap around for a word longer
  // than the text.
  for (std::size_t at = 0; at + lower_word.size() <= text.size(); ++at) {
    if (starts_with_case_insensitive(text.substr(at), lower_word)) return true;
  }
  return false;
}

bool is_http_space(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_http_space(std::string_view text) {
  while (!text.empty() && is_http_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && (is_http_space(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

tl::unexpected<InstallerError> invalid(std::string what) {
  return fail(context("invalid response head", InstallerError(std::move(what))));
}

// "HTTP/<version> <three digits>[ <reason>]"
Status read_status_line(std::string_view line, ResponseHead& head) {
  if (!is_status_line(line)) return invalid("it does not begin with a status line");
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return invalid("the status line has no status code");
  std::string_view rest = line.substr(space + 1);
  // The size is checked before any index is used. "200" and "200 OK" pass; "2000" fails on its
  // fourth character and "099" on its leading zero, so a status is always from 100 to 999.
  if (rest.size() < 3 || !is_digit(rest[0]) || !is_digit(rest[1]) || !is_digit(rest[2]) ||
      rest[0] == '0' || (rest.size() > 3 && !is_http_space(rest[3]))) {
    return invalid("the status line has no three-digit status code");
  }
  head.status = (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
  head.reason = std::string(trim_http_space(rest.substr(3)));
  return {};
}

// A Content-Length value read as the transfer reads it, so that the length announced is the
// one the body is delimited by: digits, whatever follows them passed over; a value beyond a
// signed 64-bit count is no length at all; no digits (a sign, say) is an error.
Result<std::optional<std::uint64_t>> read_content_length(std::string_view value) {
  // One leading plus is passed over, so "+5" reads as 5, while "-5" and "++5" fail below.
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty() || !is_digit(value.front())) return invalid("a Content-Length is not a number");
  constexpr auto LARGEST = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t number = 0;
  for (std::size_t i = 0; i < value.size() && is_digit(value[i]); ++i) {
    const auto digit = static_cast<std::uint64_t>(value[i] - '0');
    // Tested before multiplying, so the number never exceeds LARGEST, 9223372036854775807. After
    // 922337203685477580 a further 7 still fits, but an 8 lowers the bound to 922337203685477579
    // and the value counts as no length.
    if (number > (LARGEST - digit) / 10) return std::optional<std::uint64_t>();
    number = number * 10 + digit;
  }
  return std::optional<std::uint64_t>(number);
}

}  // namespace

bool is_status_line(std::string_view line) { return starts_with_case_insensitive(line, "http/"); }

bool is_head_end(std::string_view line) { return line == "\r\n" || line == "\n"; }

Result<ResponseHead> parse_response_head(std::string_view head) {
  ResponseHead result;
  std::optional<std::uint64_t> content_length;
  bool chunked = false;
  bool first = true;
  while (!head.empty()) {
    const std::size_t end = head.find('\n');
    // The line feed stays part of the received line, because is_head_end recognises a blank line
    // only with its ending.
    const std::size_t length = end == std::string_view::npos ? head.size() : end + 1;
    const std::string_view received = head.substr(0, length);
    head.remove_prefix(length);
    // the line without its end; a last line cut off keeps all it has
    std::string_view line = received;
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      TRY(read_status_line(line, result));
      first = false;
      continue;
    }
    if (is_head_end(received)) {
      if (!head.empty()) return invalid("bytes follow the blank line that ends it");
      break;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;  // a folded line, or none of interest
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim_http_space(line.substr(colon + 1));
    const auto is = [&](std::string_view lower) {
      return equal_ignoring_ascii_case(name, lower);
    };
    if (is("location")) {
      result.location = std::string(value);
    } else if (is("content-length")) {
      // of several, the last that can be read counts
      if (std::optional<std::uint64_t> announced = TRY(read_content_length(value))) {
        // A value too large to count arrives here as nothing and leaves an earlier length
        // standing, whereas one without digits has already failed the whole head.
        content_length = announced;
      }
    } else if (is("transfer-encoding")) {
      // Once seen, chunked holds for the rest of the head, even if another such field follows;
      // "gzip, chunked" matches too.
      chunked = chunked || contains_case_insensitive(value, "chunked");
    }
  }
  // Reached only for an empty head, since otherwise the loop has read a first line or failed on
  // it.
  if (first) return invalid("it does not begin with a status line");
  const bool bodyless = (result.status >= 100 && result.status < 200) || result.status == 204 ||
                        result.status == 304;
  // Decided after the loop because the fields come in any order: a Transfer-Encoding may follow
  // the Content-Length it overrides.
  if (!bodyless && !chunked) result.content_length = content_length;
  return result;
}

}  // namespace velmarion
