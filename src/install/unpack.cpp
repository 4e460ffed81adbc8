#include "install/unpack.hpp"

#include <cerrno>

#include <sys/stat.h>

#include "install/process.hpp"

namespace velmarion {
namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence starting at `text[at]`, or 0 when the bytes there
// do not start one; `consumed` is then the maximal subpart to replace by one U+FFFD.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at, std::size_t& consumed) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  consumed = 1;
  if (lead < 0x80) return 1;
  std::size_t continuation = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation = 2;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation = 3;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t k = 0; k < continuation; ++k) {
    std::size_t i = at + 1 + k;
    if (i >= text.size()) return 0;
    unsigned char next = byte(i);
    if (next < (k == 0 ? low : 0x80) || next > (k == 0 ? high : 0xBF)) return 0;
    consumed = k + 2;
  }
  return continuation + 1;
}

std::string decode_utf8_lossy(std::string_view raw) {
  std::string text;
  text.reserve(raw.size());
  std::size_t at = 0;
  while (at < raw.size()) {
    std::size_t consumed = 0;
    if (std::size_t length = utf8_sequence_length(raw, at, consumed); length != 0) {
      text.append(raw.substr(at, length));
      at += length;
    } else {
      text.append(REPLACEMENT_CHARACTER);
      at += consumed;
    }
  }
  return text;
}

// The code point of the well-formed sequence of `length` bytes at `text[at]`.
char32_t code_point_at(std::string_view text, std::size_t at, std::size_t length) {
  auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[i])); };
  if (length == 1) return byte(at);
  char32_t value = byte(at) & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (byte(at + i) & 0x3F);
  return value;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// `text`, which must be well-formed UTF-8, without White_Space at either end.
std::string trim_white_space(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the last character that is not white space
  std::size_t at = 0;
  bool seen_other = false;
  while (at < text.size()) {
    std::size_t consumed = 0;
    std::size_t length = utf8_sequence_length(text, at, consumed);
    if (!is_white_space(code_point_at(text, at, length))) {
      if (!seen_other) begin = at;
      seen_other = true;
      end = at + length;
    }
    at += length;
  }
  return seen_other ? text.substr(begin, end - begin) : std::string();
}

}  // namespace

std::string tool_output_text(std::string_view raw) { return trim_white_space(decode_utf8_lossy(raw)); }

Result<std::filesystem::path> unpack_package(const std::filesystem::path& workspace,
                                             const std::filesystem::path& package,
                                             const ToolPaths& tools) {
  const std::filesystem::path extraction = workspace / EXTRACTION_DIR_NAME;
  const std::filesystem::path bundle = extraction / BUNDLE_NAME;

  // One level only, and never into a directory that is already there.
  if (::mkdir(extraction.c_str(), 0777) != 0) {
    return fail(os_context(std::string(TEXT_EXTRACTION_DIR_NOT_CREATED), errno));
  }

  // tar's diagnostics go to the installer's standard error, never into the error text.
  Result<ChildResult> tar = run_child(tools.tar, {"-xzf", package.string(), "-C", extraction.string()},
                                      StreamMode::Inherit, StreamMode::Inherit, StreamMode::Inherit);
  if (!tar) return fail(context(std::string(TEXT_TAR_NOT_RUN), tar.error()));
  if (!tar->success()) return fail(std::string(TEXT_TAR_FAILED));

  // stat follows links: a link to a regular file inside the bundle is fine, a directory is not.
  struct stat executable {};
  if (::stat((bundle / BUNDLE_EXECUTABLE_PATH).c_str(), &executable) != 0 ||
      !S_ISREG(executable.st_mode)) {
    return fail(std::string(TEXT_BUNDLE_MISSING));
  }

  // Both outputs are captured so that neither reaches the user; plutil's errors are discarded.
  Result<ChildResult> plutil =
      run_child(tools.plutil,
                {"-extract", "CFBundleIdentifier", "raw", "-o", "-", (bundle / BUNDLE_INFO_PLIST_PATH).string()},
                StreamMode::Null, StreamMode::Capture, StreamMode::Capture);
  if (!plutil) return fail(context(std::string(TEXT_IDENTIFIER_UNREADABLE), plutil.error()));
  if (!plutil->success()) return fail(std::string(TEXT_IDENTIFIER_UNREADABLE));

  if (tool_output_text(plutil->out) != EXPECTED_BUNDLE_IDENTIFIER) {
    return fail(std::string(TEXT_IDENTIFIER_WRONG));
  }
  return bundle;
}

}  // namespace velmarion
