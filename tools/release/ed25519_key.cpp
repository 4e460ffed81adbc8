/*
 * Makes, checks and uses Ed25519 keys through OpenSSL. The seed is the root of it all: private_key
 * loads it into an OpenSSL key object, from which both the public half and the signatures come.
 * Signing reads the seed alone, so check_key_pair is what ties the stored public half to it.
 * OpenSSL failures reach the caller as error values, with OpenSSL's own error queue emptied on the
 * way.
 */
#include "ed25519_key.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "package/openssl.hpp"

namespace velmarion::release_tool {
namespace {

unsigned char* writable(std::span<std::byte> bytes) {
  return reinterpret_cast<unsigned char*>(bytes.data());
}
const unsigned char* raw(std::span<const std::byte> bytes) {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

// OpenSSL keeps a queue of errors for each thread; an entry left there could be taken for the
// failure of a later, unrelated call.
InstallerError library_failure(std::string what) {
  ERR_clear_error();
  return InstallerError(std::move(what));
}

Result<KeyHandle> private_key(const minisign::SecretKey& key) {
  KeyHandle handle(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, raw(key.seed), key.seed.size()));
  if (!handle) return fail(library_failure("cannot load the Ed25519 seed"));
  return handle;
}

Result<minisign::Ed25519PublicKey> derived_public_key(const minisign::SecretKey& key) {
  const KeyHandle handle = TRY(private_key(key));
  minisign::Ed25519PublicKey public_key{};
  std::size_t size = public_key.size();
  // `size` goes in as the room available and comes out as the bytes written, so both the return
  // value and the length are checked.
  if (EVP_PKEY_get_raw_public_key(handle.get(), writable(public_key), &size) != 1 ||
      size != public_key.size()) {
    return fail(library_failure("cannot compute the Ed25519 public key"));
  }
  return public_key;
}

}  // namespace

Result<minisign::SecretKey> generate_key_pair() {
  minisign::SecretKey key;
  if (RAND_bytes(writable(key.key_id), static_cast<int>(key.key_id.size())) != 1 ||
      RAND_bytes(writable(key.seed), static_cast<int>(key.seed.size())) != 1) {
    return fail(library_failure("the random number generator failed"));
  }
  // Needs the seed filled in first, as the public half is computed from it.
  key.public_key = TRY(derived_public_key(key));
  return key;
}

minisign::PublicKey public_half(const minisign::SecretKey& key) {
  // minisign writes public keys with the legacy algorithm bytes whatever it signs with
  return minisign::PublicKey{minisign::Algorithm::Legacy, key.key_id, key.public_key};
}

Status check_key_pair(const minisign::SecretKey& key) {
  if (TRY(derived_public_key(key)) != key.public_key) {
    return fail("the public key stored in the secret key does not belong to its seed");
  }
  return {};
}

// One-shot: OpenSSL has no piecewise update for plain Ed25519, so the whole message must be in
// memory.
Result<minisign::Ed25519Signature> sign_message(const minisign::SecretKey& key,
                                                std::span<const std::byte> message) {
  const KeyHandle handle = TRY(private_key(key));
  DigestContext context(EVP_MD_CTX_new());
  minisign::Ed25519Signature signature{};
  std::size_t size = signature.size();
  // Ed25519 hashes the message itself: no digest is named
  if (!context ||
      EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, handle.get()) != 1 ||
      EVP_DigestSign(context.get(), writable(signature), &size, raw(message), message.size()) != 1 ||
      size != signature.size()) {
    return fail(library_failure("Ed25519 signing failed"));
  }
  return signature;
}

}  // namespace velmarion::release_tool
