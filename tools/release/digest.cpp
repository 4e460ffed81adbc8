/*
 * Hashes data in chunks through an OpenSSL digest context, in the order start, any number of
 * updates, then finish. Failures in start and finish also clear OpenSSL's error queue, so that a
 * later call on this thread does not find stale entries.
 */
#include "digest.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace velmarion::release_tool {

Result<StreamingDigest> StreamingDigest::start(DigestKind kind) {
  const EVP_MD* algorithm = kind == DigestKind::Sha256 ? EVP_sha256() : EVP_blake2b512();
  DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1) {
    ERR_clear_error();
    return fail("cannot start the " + std::string(EVP_MD_get0_name(algorithm)) + " digest");
  }
  return StreamingDigest(std::move(context));
}

void StreamingDigest::update(std::span<const std::byte> chunk) {
  // After one failed chunk the rest are skipped, since a digest with a gap would be meaningless.
  if (!failed_ && EVP_DigestUpdate(context_.get(), chunk.data(), chunk.size()) != 1) failed_ = true;
}

// Finalizing uses up the context, so this is called once per start. The buffer has room for the
// longest digest and is then cut to the real size, 32 bytes for SHA-256.
Result<std::vector<std::byte>> StreamingDigest::finish() {
  std::vector<std::byte> digest(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  if (failed_ || EVP_DigestFinal_ex(context_.get(), reinterpret_cast<unsigned char*>(digest.data()),
                                    &size) != 1) {
    ERR_clear_error();
    return fail("the digest failed");
  }
  digest.resize(size);
  return digest;
}

std::string hex_text(std::span<const std::byte> bytes) {
  constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::byte value : bytes) {
    // The high four bits come first: 0x3f becomes "3", then "f".
    text += DIGITS[std::to_integer<unsigned>(value) >> 4];
    text += DIGITS[std::to_integer<unsigned>(value) & 0xF];
  }
  return text;
}

}  // namespace velmarion::release_tool
