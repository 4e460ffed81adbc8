// The --public-key argument of verify and check: the 56-character key text or a minisign .pub file.
#pragma once

#include <string>

#include "base/error.hpp"

namespace velmarion::release_tool {

// The key text itself, or the key line of a minisign public key file.
Result<std::string> read_public_key(const std::string& argument);

}  // namespace velmarion::release_tool
