/*
 * Hashes data fed in chunks through an OpenSSL context and writes digest bytes as hexadecimal
 * text. A digest is started, updated in order and finished once; failed_ carries an update's
 * failure to finish, and afterwards also bars further use.
 */
#include "package/digest.hpp"

#include <openssl/evp.h>

namespace velmarion {
namespace {

const char* name_of(DigestKind kind) {
  return kind == DigestKind::Sha256 ? "SHA-256" : "BLAKE2b-512";
}

}  // namespace

Result<StreamingDigest> StreamingDigest::start(DigestKind kind) {
  const EVP_MD* algorithm = kind == DigestKind::Sha256 ? EVP_sha256() : EVP_blake2b512();
  DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1) {
    return fail(openssl_error(std::string("cannot start ") + name_of(kind)));
  }
  return StreamingDigest(kind, std::move(context));
}

void StreamingDigest::update(std::span<const std::byte> chunk) {
  if (!failed_ && EVP_DigestUpdate(context_.get(), chunk.data(), chunk.size()) != 1) failed_ = true;
}

Result<std::vector<std::byte>> StreamingDigest::finish() {
  // Room for the longest digest OpenSSL makes. The call stores the real length in size, 32 for
  // SHA-256, and the vector is cut to that at the end.
  std::vector<std::byte> digest(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  if (failed_ || EVP_DigestFinal_ex(context_.get(), reinterpret_cast<unsigned char*>(digest.data()),
                                    &size) != 1) {
    failed_ = true;
    return fail(openssl_error(std::string(name_of(kind_)) + " digest failed"));
  }
  failed_ = true;  // a finished context takes no more data
  digest.resize(size);
  return digest;
}

std::string hex_text(std::span<const std::byte> bytes) {
  constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::byte value : bytes) {
    // High four bits first, so the byte 0xAF becomes "af" and 0x05 keeps its leading zero.
    text += DIGITS[std::to_integer<unsigned>(value) >> 4];
    text += DIGITS[std::to_integer<unsigned>(value) & 0xF];
  }
  return text;
}

}  // namespace velmarion
