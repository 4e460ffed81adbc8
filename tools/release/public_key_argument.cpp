/*
 * Takes the argument as key text if it parses as such, and otherwise as the path of a file whose
 * second line must parse.
 */
#include "public_key_argument.hpp"

#include "file_reading.hpp"
#include "package/minisign_format.hpp"

namespace velmarion::release_tool {

Result<std::string> read_public_key(const std::string& argument) {
  if (minisign::parse_public_key(argument)) return argument;
  const std::string file = TRY(read_text_file(argument).map_error(
      in_context("--public-key is neither a public key text nor a readable file")));
  // line 1 is the untrusted comment, line 2 the key
  const std::size_t first_end = file.find('\n');
  // A file without a line feed gives an empty line here, so its single line is not tried as a key.
  std::string line = first_end == std::string::npos ? std::string() : file.substr(first_end + 1);
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  TRY(minisign::parse_public_key(line).map_error(
      in_context(argument + " is not a minisign public key file")));
  return line;
}

}  // namespace velmarion::release_tool
