// The subcommands of velmarion-release: what each accepts, its usage text, and how it ends.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "arguments.hpp"
#include "base/error.hpp"

namespace velmarion::release_tool {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

// Why a command did not succeed: bad use (exit 2, with the usage text) or a failure (exit 1).
struct CommandFailure {
  CommandFailure(int exit_status, std::string text, bool reported = false)
      : exit_status(exit_status), text(std::move(text)), reported(reported) {}
  // A failure of the installer's code: exit 1 with its message on one line. Implicit, so that
  // TRY passes an InstallerError up from a command.
  CommandFailure(const InstallerError& error) : text(error.one_line()) {}

  int exit_status = EXIT_FAILED;
  std::string text;
  bool reported = false;  // the command has said everything itself; only the status is left
};
using CommandResult = tl::expected<void, CommandFailure>;

inline tl::unexpected<CommandFailure> usage_error(std::string text) {
  return tl::unexpected(CommandFailure{EXIT_USAGE, std::move(text)});
}
inline tl::unexpected<CommandFailure> failure(const InstallerError& error) {
  return tl::unexpected(CommandFailure(error));
}

struct Command {
  std::string_view name;
  std::string_view summary;  // one line for the tool's own usage text
  std::string_view usage;    // the command's usage text, ending with a line feed
  std::span<const OptionSpec> options;
  CommandResult (*run)(const ParsedArguments& arguments);
};

extern const Command KEYGEN_COMMAND;
extern const Command SIGN_COMMAND;
extern const Command MANIFEST_COMMAND;
extern const Command VERIFY_COMMAND;
extern const Command SERVE_COMMAND;
extern const Command CHECK_COMMAND;

// The value of a required option, or the usage error that names it.
tl::expected<std::string, CommandFailure> required(const ParsedArguments& arguments,
                                                   std::string_view long_name);

}  // namespace velmarion::release_tool
