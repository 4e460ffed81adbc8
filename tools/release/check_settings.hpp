// What `velmarion-release check` is given: the installer's settings with the command's arguments
// in place of the built-in values they replace, read and checked before the first request.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "arguments.hpp"
#include "command.hpp"
#include "release/installer_settings.hpp"

namespace velmarion::release_tool {

struct CheckSettings {
  InstallerSettings installer;  // its roots view roots_pem when roots_file is given
  std::optional<std::string> roots_file;
  std::string roots_pem;
  std::optional<std::string> key_argument;  // none: the built-in key
  std::optional<std::filesystem::path> keep;
  bool json = false;
};

// The command's arguments over the build's settings, which are read here only. A usage error for
// a stray word, an unreadable --roots or --public-key, or a --keep folder that exists already.
tl::expected<CheckSettings, CommandFailure> read_check_settings(const ParsedArguments& arguments);

}  // namespace velmarion::release_tool
