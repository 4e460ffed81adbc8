// The command line of one subcommand: options with and without values, and plain words.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace velmarion::release_tool {

// One option a subcommand accepts: "--long", optionally also "-s", with or without a value.
struct OptionSpec {
  std::string_view long_name;  // without the dashes
  char short_name = 0;         // 0: no short form
  bool takes_value = false;
};

struct ParsedArguments {
  bool help = false;  // -h or --help was given; nothing else is checked then
  std::map<std::string, std::string, std::less<>> values;  // by long name
  std::set<std::string, std::less<>> flags;                // by long name
  std::vector<std::string> words;                          // the plain words, in order

  std::optional<std::string> value(std::string_view long_name) const;
  bool flag(std::string_view long_name) const { return flags.contains(long_name); }
};

// Reads `arguments` against `options`. Accepts "--name VALUE", "--name=VALUE", "-n VALUE" and
// "--" before words that begin with a dash. Fails with a one-line reason for an unknown or
// repeated option, a missing value, or a value given to an option that takes none.
Result<ParsedArguments> parse_arguments(std::span<const std::string> arguments,
                                        std::span<const OptionSpec> options);

}  // namespace velmarion::release_tool
