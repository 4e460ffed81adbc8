// velmarion-release: the publisher's companion to the installer. Makes release keys, signs
// packages, writes and checks manifests with the installer's own code, and serves a release.
#include <cstdio>
#include <string>
#include <vector>

#include "command.hpp"
#include "base/version.hpp"

namespace velmarion::release_tool {
namespace {


// The order here is the order in the help text. A command missing from this table is reported as
// unknown, and its options are never parsed.
constexpr const Command* COMMANDS[] = {&KEYGEN_COMMAND, &SIGN_COMMAND,  &MANIFEST_COMMAND,
                                       &VERIFY_COMMAND, &SERVE_COMMAND, &CHECK_COMMAND};

std::string tool_usage() {
  std::string text =
      "usage: velmarion-release COMMAND [OPTIONS] [ARGUMENTS]\n"
      "\n"
      "Publishes Velmarion releases that the installer accepts. Commands:\n";
  for (const Command* command : COMMANDS) {
    std::string name(command->name);
    // Pads the name to ten characters so that the summaries line up: "keygen" gets four spaces. A
    // name longer than ten would be cut, and one of exactly ten would touch its summary.
    name.resize(10, ' ');
    text += "  " + name + std::string(command->summary) + "\n";
  }
  text +=
      "\n"
      "A release: keygen once; then for every package sign, manifest and verify, upload the\n"
      "package and the manifest (darwin-x86_64.json), check, and only then announce it.\n"
      "`velmarion-release COMMAND --help` describes each command; `man ./docs/velmarion-release.1`\n"
      "in the source tree says it all. Exit status: 0 done, 1 failed or refused, 2 bad usage.\n"
      "\n"
      "  -h, --help   this text\n"
      "  --version    the version, which is the installer's\n";
  return text;
}

// `usage` is a view, so its length is passed to %.*s rather than relying on a closing zero.
// Callers may pass the temporary from tool_usage(), which lives until the call has returned.
int usage_failure(const std::string& reason, std::string_view usage) {
  std::fprintf(stderr, "velmarion-release: %s\n\n%.*s", reason.c_str(),
               static_cast<int>(usage.size()), usage.data());
  return EXIT_USAGE;
}

int run(const std::vector<std::string>& words) {
  if (words.empty()) return usage_failure("no command given", tool_usage());
  if (words[0] == "-h" || words[0] == "--help" || words[0] == "help") {
    std::fputs(tool_usage().c_str(), stdout);
    return EXIT_OK;
  }
  if (words[0] == "--version") {
    if (words.size() > 1) return usage_failure("--version takes nothing more", tool_usage());
    std::fprintf(stdout, "velmarion-release %.*s\n", static_cast<int>(INSTALLER_VERSION.size()),
                 INSTALLER_VERSION.data());
    return EXIT_OK;
  }
  for (const Command* command : COMMANDS) {
    if (command->name != words[0]) continue;
    // The words after the command name, empty when there are none. The span refers into `words`
    // and copies nothing.
    const std::span<const std::string> rest(words.begin() + 1, words.end());
    auto arguments = parse_arguments(rest, command->options);
    if (!arguments) return usage_failure(arguments.error().one_line(), command->usage);
    // Checked before the command runs, so `sign --help` works without the options that sign
    // requires. A parse error still comes first.
    if (arguments->help) {
      std::fwrite(command->usage.data(), 1, command->usage.size(), stdout);
      return EXIT_OK;
    }
    CommandResult result = command->run(*arguments);
    if (result) return EXIT_OK;
    // The order matters: a failure already reported gets no second message, bad usage is shown
    // with the command's own help, and the rest gets one line naming the command.
    if (result.error().reported) return result.error().exit_status;
    if (result.error().exit_status == EXIT_USAGE) {
      return usage_failure(result.error().text, command->usage);
    }
    std::fprintf(stderr, "velmarion-release %.*s: %s\n", static_cast<int>(command->name.size()),
                 command->name.data(), result.error().text.c_str());
    return result.error().exit_status;
  }
  return usage_failure("unknown command " + words[0], tool_usage());
}

}  // namespace

// The failure carries EXIT_USAGE, so when a command passes it up through TRY, run() prints that
// command's usage and exits with 2. Only absence is tested here, not whether the value is empty.
tl::expected<std::string, CommandFailure> required(const ParsedArguments& arguments,
                                                   std::string_view long_name) {
  if (std::optional<std::string> value = arguments.value(long_name)) return *value;
  return tl::unexpected(CommandFailure{EXIT_USAGE, "--" + std::string(long_name) + " is required"});
}

}  // namespace velmarion::release_tool

// Skips argv[0], the program's name, so that words[0] is the command.
int main(int argc, char** argv) {
  return velmarion::release_tool::run(std::vector<std::string>(argv + 1, argv + argc));
}
