#include "install/unpack.hpp"

#include <cerrno>

#include <sys/stat.h>

#include "base/text.hpp"
#include "install/process.hpp"

namespace velmarion {

std::string tool_output_text(std::string_view raw) {
  return std::string(trim_unicode_whitespace(decode_utf8_lossy(raw)));
}

namespace {

// Unpacks `package` into workspace/"extracted" and returns where the bundle should be.
Result<std::filesystem::path> extract_package(const std::filesystem::path& workspace,
                                              const std::filesystem::path& package,
                                              const ToolPaths& tools) {
  const std::filesystem::path extraction = workspace / EXTRACTION_DIR_NAME;

  // One level only, and never into a directory that is already there.
  if (::mkdir(extraction.c_str(), 0777) != 0) {
    return fail(os_context(EXTRACTION_DIR_NOT_CREATED_TEXT, errno));
  }

  // tar's diagnostics go to the installer's standard error, never into the error text.
  const ChildResult tar =
      TRY(run_child(tools.tar, {"-xzf", package.string(), "-C", extraction.string()},
                    StreamMode::Inherit, StreamMode::Inherit, StreamMode::Inherit)
              .map_error(in_context(TAR_NOT_RUN_TEXT)));
  if (!tar.success()) return fail(TAR_FAILED_TEXT);
  return extraction / BUNDLE_NAME;
}

// Proves the unpacked `bundle`: a regular executable and the expected identifier.
Status check_bundle(const std::filesystem::path& bundle, const ToolPaths& tools) {
  // stat follows links: a link to a regular file inside the bundle is fine, a directory is not.
  // Only "no such file" and "not a directory" say that it is missing; any other failure to
  // examine it (an input/output error) is told beneath the text, as the package may be whole.
  struct stat executable {};
  if (::stat((bundle / BUNDLE_EXECUTABLE_PATH).c_str(), &executable) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return fail(BUNDLE_MISSING_TEXT);
    return fail(os_context(BUNDLE_MISSING_TEXT, errno));
  }
  if (!S_ISREG(executable.st_mode)) return fail(BUNDLE_MISSING_TEXT);

  // Both outputs are captured so that neither reaches the user; plutil's errors are discarded.
  const ChildResult plutil =
      TRY(run_child(tools.plutil,
                    {"-extract", "CFBundleIdentifier", "raw", "-o", "-",
                     (bundle / BUNDLE_INFO_PLIST_PATH).string()},
                    StreamMode::Null, StreamMode::Capture, StreamMode::Capture)
              .map_error(in_context(IDENTIFIER_UNREADABLE_TEXT)));
  if (!plutil.success()) return fail(IDENTIFIER_UNREADABLE_TEXT);

  if (tool_output_text(plutil.out) != EXPECTED_BUNDLE_IDENTIFIER) return fail(IDENTIFIER_WRONG_TEXT);
  return {};
}

}  // namespace

Result<std::filesystem::path> unpack_package(const std::filesystem::path& workspace,
                                             const std::filesystem::path& package,
                                             const ToolPaths& tools) {
  const std::filesystem::path bundle = TRY(extract_package(workspace, package, tools));
  TRY(check_bundle(bundle, tools).map_error(labelled(BUNDLE_CHECK_LABEL)));
  return bundle;
}

}  // namespace velmarion
