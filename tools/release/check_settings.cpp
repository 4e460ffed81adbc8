#include "check_settings.hpp"

#include <system_error>

#include "file_reading.hpp"
#include "public_key_argument.hpp"
#include "settings.hpp"

namespace velmarion::release_tool {

namespace fs = std::filesystem;

tl::expected<CheckSettings, CommandFailure> read_check_settings(const ParsedArguments& arguments) {
  if (!arguments.words.empty()) return usage_error("unexpected argument " + arguments.words[0]);
  CheckSettings settings;
  settings.installer = settings::installer_settings();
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
