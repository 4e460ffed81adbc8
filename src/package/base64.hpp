// Strict standard Base64: the alphabet A-Z a-z 0-9 + /, "=" padding required, nothing else.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace velmarion {

// The bytes `text` encodes. Refuses missing or extra padding, stray bits in the last
// character, white space or any other character outside the alphabet, anywhere in the text.
// An empty text decodes to no bytes: callers check the length they expect.
Result<std::vector<std::byte>> decode_base64(std::string_view text);

// `bytes` in standard Base64 with "=" padding.
std::string encode_base64(std::span<const std::byte> bytes);

}  // namespace velmarion
