#include "package/verifier.hpp"

#include <array>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "base/text.hpp"
#include "package/base64.hpp"
#include "settings.hpp"

namespace velmarion {
namespace {

using namespace verifier_message;

constexpr std::size_t SHA256_SIZE = 32;
constexpr std::size_t BLAKE2B_SIZE = 64;

// The message on top of a cause.
InstallerError over(std::string_view message, InstallerError cause) {
  return context(std::string(message), std::move(cause));
}

// `what`, over the library's description of its most recent error when it left one. Empties the
// thread's error queue either way, so that nothing stale misleads a later OpenSSL user (the
// HTTPS client) on this thread.
InstallerError openssl_error(std::string what) {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return InstallerError(std::move(what));
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return context(std::move(what), InstallerError(text.data()));
}

// ---- digests and Ed25519 -------------------------------------------------------------------

Result<DigestContext> start_digest(const EVP_MD* algorithm, const char* name) {
  DigestContext digest(EVP_MD_CTX_new());
  if (!digest || EVP_DigestInit_ex(digest.get(), algorithm, nullptr) != 1) {
    return fail(openssl_error(std::string("cannot start ") + name));
  }
  return digest;
}

const unsigned char* bytes_of(std::span<const std::byte> bytes) {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

Status verify_ed25519(EVP_PKEY* key, const minisign::Ed25519Signature& signature,
                      std::span<const std::byte> message, const char* what) {
  DigestContext verify(EVP_MD_CTX_new());
  // Ed25519 takes no digest of its own: the message goes in whole.
  if (!verify || EVP_DigestVerifyInit(verify.get(), nullptr, nullptr, nullptr, key) != 1) {
    return fail(openssl_error("cannot start Ed25519 verification"));
  }
  const int verdict = EVP_DigestVerify(verify.get(), bytes_of(signature), signature.size(),
                                       bytes_of(message), message.size());
  ERR_clear_error();
  if (verdict != 1) return fail(what);
  return {};
}

std::string lower_hex(std::span<const unsigned char> bytes) {
  constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const unsigned char value : bytes) {
    text += DIGITS[value >> 4];
    text += DIGITS[value & 0xF];
  }
  return text;
}

char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold_ascii(a[i]) != fold_ascii(b[i])) return false;
  }
  return true;
}

}  // namespace

void OpenSslFree::operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
void OpenSslFree::operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }

PackageVerifier::PackageVerifier(PackageVerifier&&) noexcept = default;
PackageVerifier& PackageVerifier::operator=(PackageVerifier&&) noexcept = default;
PackageVerifier::~PackageVerifier() = default;

Result<PackageVerifier> PackageVerifier::prepare(std::string_view sha256,
                                                 std::string_view signature) {
  return prepare(sha256, signature, settings::RELEASE_PUBLIC_KEY);
}

Result<PackageVerifier> PackageVerifier::prepare(std::string_view sha256,
                                                 std::string_view signature,
                                                 std::string_view public_key) {
  PackageVerifier verifier;

  auto key = minisign::parse_public_key(public_key);
  if (!key) return fail(over(RELEASE_KEY_INVALID, std::move(key.error())));
  verifier.public_key_.reset(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, bytes_of(key->key), key->key.size()));
  if (!verifier.public_key_) {
    return fail(over(RELEASE_KEY_INVALID, openssl_error("cannot load the Ed25519 public key")));
  }

  auto decoded = decode_base64(trim_unicode_whitespace(signature));
  if (!decoded) return fail(over(SIGNATURE_BASE64_INVALID, std::move(decoded.error())));

  const std::string_view text(reinterpret_cast<const char*>(decoded->data()), decoded->size());
  if (auto invalid_at = first_invalid_utf8(text)) {
    return fail(over(SIGNATURE_ENCODING_INVALID,
                     InstallerError("invalid UTF-8 at byte " + std::to_string(*invalid_at))));
  }

  auto parsed = minisign::parse_signature_file(text);
  if (!parsed) return fail(over(SIGNATURE_FORMAT_INVALID, std::move(parsed.error())));

  // The key id is compared before any cryptography: a foreign signature stops here.
  if (parsed->key_id != key->key_id) {
    return fail(over(SIGNATURE_START_FAILED,
                     InstallerError("signature key id does not match the public key (" +
                                    minisign::key_id_text(parsed->key_id) + " is not " +
                                    minisign::key_id_text(key->key_id) + ")")));
  }
  if (parsed->algorithm != minisign::Algorithm::Prehashed) {
    return fail(over(SIGNATURE_START_FAILED, InstallerError("legacy signatures are not accepted")));
  }
  auto blake2b = start_digest(EVP_blake2b512(), "BLAKE2b-512");
  if (!blake2b) return fail(over(SIGNATURE_START_FAILED, std::move(blake2b.error())));
  verifier.blake2b_ = std::move(*blake2b);
  verifier.signature_ = std::move(*parsed);

  auto sha = start_digest(EVP_sha256(), "SHA-256");
  if (!sha) return fail(over(SIGNATURE_START_FAILED, std::move(sha.error())));
  verifier.sha256_ = std::move(*sha);
  verifier.expected_sha256_ = std::string(sha256);
  return verifier;
}

void PackageVerifier::update(std::span<const std::byte> chunk) {
  if (finished_) return;
  if (!sha256_failed_ && EVP_DigestUpdate(sha256_.get(), chunk.data(), chunk.size()) != 1) {
    sha256_failed_ = true;
  }
  if (!blake2b_failed_ && EVP_DigestUpdate(blake2b_.get(), chunk.data(), chunk.size()) != 1) {
    blake2b_failed_ = true;
  }
}

Status PackageVerifier::finish() {
  if (finished_) {
    return fail(over(SIGNATURE_MISMATCH, InstallerError("the verification has already finished")));
  }
  finished_ = true;

  std::array<unsigned char, SHA256_SIZE> sha256{};
  unsigned int sha256_size = 0;
  if (sha256_failed_ || EVP_DigestFinal_ex(sha256_.get(), sha256.data(), &sha256_size) != 1 ||
      sha256_size != sha256.size()) {
    return fail(over(SHA256_MISMATCH, openssl_error("SHA-256 digest failed")));
  }
  if (!equal_ignoring_ascii_case(lower_hex(sha256), expected_sha256_)) {
    return fail(std::string(SHA256_MISMATCH));
  }

  std::array<std::byte, BLAKE2B_SIZE> prehash{};
  unsigned int prehash_size = 0;
  if (blake2b_failed_ ||
      EVP_DigestFinal_ex(blake2b_.get(), reinterpret_cast<unsigned char*>(prehash.data()),
                         &prehash_size) != 1 ||
      prehash_size != prehash.size()) {
    return fail(over(SIGNATURE_MISMATCH, openssl_error("BLAKE2b-512 digest failed")));
  }
  if (auto valid = verify_ed25519(public_key_.get(), signature_.signature, prehash,
                                  "signature verification failed");
      !valid) {
    return fail(over(SIGNATURE_MISMATCH, std::move(valid.error())));
  }
  const std::vector<std::byte> global = minisign::global_signature_message(signature_);
  if (auto valid = verify_ed25519(public_key_.get(), signature_.global_signature, global,
                                  "trusted comment signature verification failed");
      !valid) {
    return fail(over(SIGNATURE_MISMATCH, std::move(valid.error())));
  }
  return {};
}

}  // namespace velmarion
