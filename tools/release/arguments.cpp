/*
 * Turns a subcommand's words into values, flags and plain words, checked against its option table.
 * One left-to-right pass does it and stops at the first error or help request. Both spellings of
 * an option are stored under its long name, which is what later lookups use.
 */
#include "arguments.hpp"

namespace velmarion::release_tool {
namespace {

const OptionSpec* find_long(std::span<const OptionSpec> options, std::string_view name) {
  for (const OptionSpec& option : options) {
    if (option.long_name == name) return &option;
  }
  return nullptr;
}

const OptionSpec* find_short(std::span<const OptionSpec> options, char name) {
  for (const OptionSpec& option : options) {
    // Options without a short form hold 0, so they are skipped rather than compared.
    if (option.short_name != 0 && option.short_name == name) return &option;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> ParsedArguments::value(std::string_view long_name) const {
  const auto found = values.find(long_name);
  if (found == values.end()) return std::nullopt;
  return found->second;
}

Result<ParsedArguments> parse_arguments(std::span<const std::string> arguments,
                                        std::span<const OptionSpec> options) {
  ParsedArguments parsed;
  bool options_ended = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (options_ended || word == "-" || !word.starts_with("-")) {
      parsed.words.push_back(word);
      continue;
    }
    if (word == "--") {
      options_ended = true;
      continue;
    }
    // Earlier words have already been checked: "--bogus -h" fails, while "-h --bogus" returns
    // help.
    if (word == "-h" || word == "--help") {
      parsed.help = true;
      return parsed;
    }

    const OptionSpec* option = nullptr;
    std::optional<std::string> inline_value;
    if (word.starts_with("--")) {
      std::string_view name = std::string_view(word).substr(2);
      if (const std::size_t equals = name.find('='); equals != std::string_view::npos) {
        inline_value = std::string(name.substr(equals + 1));
        name = name.substr(0, equals);
      }
      option = find_long(options, name);
    } else if (word.size() == 2) {
      option = find_short(options, word[1]);
    }
    if (option == nullptr) return fail("unknown option " + word);

    const std::string name(option->long_name);
    // Checks the long name, so "-p A --public-key=B" is caught as a repeat.
    if (parsed.values.contains(name) || parsed.flags.contains(name)) {
      return fail("--" + name + " is given more than once");
    }
    if (!option->takes_value) {
      if (inline_value) return fail("--" + name + " takes no value");
      parsed.flags.insert(name);
      continue;
    }
    if (!inline_value) {
      if (i + 1 == arguments.size()) return fail(word + " needs a value");
      // Takes the next word as it stands, even one with a leading dash, and advances i so the loop
      // does not read it again.
      inline_value = arguments[++i];
    }
    parsed.values.emplace(name, std::move(*inline_value));
  }
  return parsed;
}

}  // namespace velmarion::release_tool
