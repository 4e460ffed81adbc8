/*
 * Checks a package against its expected SHA-256 and its minisign signature. prepare does all that
 * needs no package bytes: it loads the key, parses the signature and starts two digests. update
 * feeds both digests the same chunks. finish compares the SHA-256, then verifies the package
 * signature over the BLAKE2b-512 digest, and last the global signature, which also covers the
 * trusted comment.
 */
#include "package/verifier.hpp"

#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "base/text.hpp"
#include "package/base64.hpp"
#include "package/texts.hpp"

namespace velmarion {
namespace {

constexpr std::size_t SHA256_SIZE = 32;
constexpr std::size_t BLAKE2B_SIZE = 64;

const unsigned char* bytes_of(std::span<const std::byte> bytes) {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

// Only a verdict of 1 is success; 0 and negative results both fail with `what`.
Status verify_ed25519(EVP_PKEY* key, const minisign::Ed25519Signature& signature,
                      std::span<const std::byte> message, const char* what) {
  DigestContext verify(EVP_MD_CTX_new());
  // Ed25519 takes no digest of its own: the message goes in whole.
  if (!verify || EVP_DigestVerifyInit(verify.get(), nullptr, nullptr, nullptr, key) != 1) {
    return fail(openssl_error("cannot start Ed25519 verification"));
  }
  const int verdict = EVP_DigestVerify(verify.get(), bytes_of(signature), signature.size(),
                                       bytes_of(message), message.size());
  // A rejected signature may leave entries in the thread's error queue, where a later OpenSSL call
  // could take them for its own.
  ERR_clear_error();
  if (verdict != 1) return fail(what);
  return {};
}

// The digest of everything fed, of exactly `size` bytes.
Result<std::vector<std::byte>> final_digest(StreamingDigest& digest, std::size_t size) {
  std::vector<std::byte> value = TRY(digest.finish());
  if (value.size() != size) return fail("the digest has an unexpected size");
  return value;
}

}  // namespace

PackageVerifier::PackageVerifier(PackageVerifier&&) noexcept = default;
PackageVerifier& PackageVerifier::operator=(PackageVerifier&&) noexcept = default;
PackageVerifier::~PackageVerifier() = default;

Result<PackageVerifier> PackageVerifier::prepare(std::string_view sha256,
                                                 std::string_view signature,
                                                 std::string_view public_key) {
  PackageVerifier verifier;

  const minisign::PublicKey key =
      TRY(minisign::parse_public_key(public_key).map_error(in_context(RELEASE_KEY_INVALID_TEXT)));
  verifier.public_key_.reset(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, bytes_of(key.key), key.key.size()));
  if (!verifier.public_key_) {
    return fail(context(std::string(RELEASE_KEY_INVALID_TEXT),
                        openssl_error("cannot load the Ed25519 public key")));
  }

  // Space around the text is trimmed first because the decoder refuses any; space inside it still
  // fails.
  const std::vector<std::byte> decoded = TRY(decode_base64(trim_unicode_whitespace(signature))
                                                 .map_error(in_context(SIGNATURE_BASE64_INVALID_TEXT)));

  // Borrows from `decoded`. The parsed signature holds copies, so nothing points there once
  // prepare returns.
  const std::string_view text(reinterpret_cast<const char*>(decoded.data()), decoded.size());
  // Done before parsing, so the trusted comment kept in signature_ is valid UTF-8.
  if (auto invalid_at = first_invalid_utf8(text)) {
    return fail(context(std::string(SIGNATURE_ENCODING_INVALID_TEXT),
                        InstallerError("invalid UTF-8 at byte " + std::to_string(*invalid_at))));
  }

  minisign::Signature parsed = TRY(minisign::parse_signature_file(text).map_error(
      in_context(SIGNATURE_FORMAT_INVALID_TEXT)));

  // The key id is compared before any cryptography: a foreign signature stops here.
  if (parsed.key_id != key.key_id) {
    return fail(context(std::string(SIGNATURE_START_FAILED_TEXT),
                        InstallerError("signature key id does not match the public key (" +
                                       minisign::key_id_text(parsed.key_id) + " is not " +
                                       minisign::key_id_text(key.key_id) + ")")));
  }
  // A prehashed signature can be checked from a digest built up chunk by chunk. A legacy one signs
  // the file itself, which is not kept here.
  if (parsed.algorithm != minisign::Algorithm::Prehashed) {
    return fail(context(std::string(SIGNATURE_START_FAILED_TEXT),
                        InstallerError("legacy signatures are not accepted")));
  }
  verifier.blake2b_ = TRY(StreamingDigest::start(DigestKind::Blake2b512)
                              .map_error(in_context(SIGNATURE_START_FAILED_TEXT)));
  verifier.signature_ = std::move(parsed);
  verifier.sha256_ = TRY(StreamingDigest::start(DigestKind::Sha256)
                             .map_error(in_context(SIGNATURE_START_FAILED_TEXT)));
  // Its form is not examined: a text other than 64 hexadecimal digits cannot equal the computed
  // one and fails in finish.
  verifier.expected_sha256_ = std::string(sha256);
  return verifier;
}

void PackageVerifier::update(std::span<const std::byte> chunk) {
  if (finished_) return;
  sha256_->update(chunk);
  blake2b_->update(chunk);
}

Status PackageVerifier::finish() {
  if (finished_) {
    return fail(context(std::string(SIGNATURE_MISMATCH_TEXT),
                        InstallerError("the verification has already finished")));
  }
  // Set before the first check, so a failed attempt uses up the verifier just as a successful one
  // does.
  finished_ = true;

  const std::vector<std::byte> sha256 =
      TRY(final_digest(*sha256_, SHA256_SIZE).map_error(in_context(SHA256_MISMATCH_TEXT)));
  // hex_text writes lower case while the expected digest may use either, hence the comparison
  // without case.
  if (!equal_ignoring_ascii_case(hex_text(sha256), expected_sha256_)) {
    return fail(SHA256_MISMATCH_TEXT);
  }

  const std::vector<std::byte> prehash =
      TRY(final_digest(*blake2b_, BLAKE2B_SIZE).map_error(in_context(SIGNATURE_MISMATCH_TEXT)));
  // The 64 digest bytes are themselves the Ed25519 message; the package is not read again.
  TRY(verify_ed25519(public_key_.get(), signature_.signature, prehash,
                     "signature verification failed")
          .map_error(in_context(SIGNATURE_MISMATCH_TEXT)));
  // The package signature says nothing about the trusted comment. This second one, by the same
  // key, covers both, so an altered comment fails here.
  const std::vector<std::byte> global = minisign::global_signature_message(signature_);
  TRY(verify_ed25519(public_key_.get(), signature_.global_signature, global,
                     "trusted comment signature verification failed")
          .map_error(in_context(SIGNATURE_MISMATCH_TEXT)));
  return {};
}

}  // namespace velmarion
