#include "package/base64.hpp"

#include <sodium.h>

namespace velmarion {
namespace {

constexpr const char* INVALID_BASE64 = "invalid base64";

}  // namespace

Result<std::vector<std::byte>> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return fail(INVALID_BASE64);
  // the decoder wants a real output buffer even for nothing
  if (text.empty()) return std::vector<std::byte>();
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  const std::size_t expected = text.size() / 4 * 3 - padding;
  std::vector<std::byte> bytes(text.size() / 4 * 3);
  std::size_t decoded = 0;
  // No end pointer: the decoder must consume the whole text or fail. No ignore set: white space
  // inside the text is an error, not something to skip.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &decoded, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return fail(INVALID_BASE64);
  }
  // The decoder's own checks already imply this; it stays as the last word on the length.
  if (decoded != expected) return fail(INVALID_BASE64);
  bytes.resize(decoded);
  return bytes;
}

std::string encode_base64(std::span<const std::byte> bytes) {
  if (bytes.empty()) return {};
  // The encoded length the library reports includes the terminating NUL.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);
  return text;
}

}  // namespace velmarion
