#include "install/unpack.hpp"

#include <cerrno>

#include <sys/stat.h>

#include "base/text.hpp"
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

}  // namespace

std::string tool_output_text(std::string_view raw) {
  return std::string(trim_unicode_whitespace(decode_utf8_lossy(raw)));
}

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
