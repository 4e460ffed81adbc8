#include "check_settings.hpp"

#include <cerrno>
#include <system_error>

#include <unistd.h>

#include "file_reading.hpp"
#include "public_key_argument.hpp"
#include "settings.hpp"

namespace velmarion::release_tool {

namespace fs = std::filesystem;

namespace {
#if !defined(__APPLE__)
// On Linux the property-list tool is the project's stand-in, which the build puts beside this
// program and a publisher's install puts beside it too. Its path is taken from where this
// program runs (its own folder, by absolute path; never from PATH), once, so that an installed
// tool keeps working after the build folder it was made in is gone.
const fs::path& plutil_beside_this_program() {
  static const fs::path path = [] {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : self.parent_path() / "velmarion-plutil";
  }();
  return path;
}
#endif
}  // namespace

tl::expected<CheckSettings, CommandFailure> read_check_settings(const ParsedArguments& arguments) {
  if (!arguments.words.empty()) return usage_error("unexpected argument " + arguments.words[0]);
  CheckSettings settings;
  settings.installer = settings::installer_settings();
#if !defined(__APPLE__)
  const fs::path& plutil = plutil_beside_this_program();
  if (plutil.empty()) {
    return tl::unexpected(CommandFailure{EXIT_FAILED, "cannot tell where this program runs from "
                                                      "(/proc/self/exe)"});
  }
  if (::access(plutil.c_str(), X_OK) != 0) {
    // the reason names the file, so that a copied tool without its stand-in says what is missing
    return failure(os_context("the property-list tool " + plutil.string() +
                                  " beside this program cannot be run (the publisher component "
                                  "installs it there)",
                              errno));
  }
  settings.installer.tools.plutil = plutil.string();
#endif
  if (std::optional<std::string> library = settings::curl_library_from_environment()) {
    settings.installer.curl_library = std::move(*library);
  }
  ReleaseSource& source = settings.installer.source;
  source.channel_url = arguments.value("channel").value_or(source.channel_url);
  source.api_base_url = arguments.value("api").value_or(source.api_base_url);
  settings.json = arguments.flag("json");

  settings.roots_file = arguments.value("roots");
  if (settings.roots_file) {
    Result<std::string> pem = read_text_file(*settings.roots_file);
    if (!pem) return usage_error("--roots: " + pem.error().one_line());
    if (pem->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
      return usage_error("--roots: " + *settings.roots_file + " holds no PEM certificate");
    }
    settings.roots_pem = std::move(*pem);
  }

  settings.key_argument = arguments.value("public-key");
  if (settings.key_argument) {
    Result<std::string> key = read_public_key(*settings.key_argument);
    if (!key) return usage_error(key.error().one_line());
    settings.installer.release_public_key = std::move(*key);
  }

  if (std::optional<std::string> keep = arguments.value("keep")) {
    const fs::path directory = fs::absolute(*keep);
    std::error_code error;
    if (fs::symlink_status(directory, error).type() != fs::file_type::not_found) {
      return usage_error("--keep: " + *keep + " exists already");
    }
    if (!fs::is_directory(directory.parent_path(), error)) {
      return usage_error("--keep: " + directory.parent_path().string() + " is not a directory");
    }
    settings.keep = directory;
  }
  return settings;
}

}  // namespace velmarion::release_tool
