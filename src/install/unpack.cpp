#include "install/unpack.hpp"

#include <cerrno>

#include <sys/stat.h>

#include "base/text.hpp"
#include "install/process.hpp"

namespace velmarion {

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
