#include "public_key_argument.hpp"

#include "file_reading.hpp"
#include "package/minisign_format.hpp"

namespace velmarion::release_tool {

Result<std::string> read_public_key(const std::string& argument) {
  if (minisign::parse_public_key(argument)) return argument;
  Result<std::string> file = read_text_file(argument);
  if (!file) {
    return fail(context("--public-key is neither a public key text nor a readable file",
                        file.error()));
  }
  // line 1 is the untrusted comment, line 2 the key
  const std::size_t first_end = file->find('\n');
  std::string line = first_end == std::string::npos ? std::string() : file->substr(first_end + 1);
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  Result<minisign::PublicKey> key = minisign::parse_public_key(line);
  if (!key) return fail(context(argument + " is not a minisign public key file", key.error()));
  return line;
}

}  // namespace velmarion::release_tool
