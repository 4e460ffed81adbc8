// The minisign public key and signature file formats: reading and writing them, field by field
// with exact sizes, and no cryptography. (The secret key file is the release tool's:
// tools/release/secret_key_file.)
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace velmarion::minisign {

inline constexpr std::size_t KEY_ID_SIZE = 8;
inline constexpr std::size_t ED25519_PUBLIC_KEY_SIZE = 32;
inline constexpr std::size_t ED25519_SEED_SIZE = 32;
inline constexpr std::size_t ED25519_SIGNATURE_SIZE = 64;
// algorithm (2) + key id (8) + Ed25519 public key (32)
inline constexpr std::size_t PUBLIC_KEY_SIZE = 42;
// algorithm (2) + key id (8) + Ed25519 signature (64)
inline constexpr std::size_t SIGNATURE_LINE_SIZE = 74;

inline constexpr std::string_view UNTRUSTED_COMMENT_PREFIX = "untrusted comment: ";
inline constexpr std::string_view TRUSTED_COMMENT_PREFIX = "trusted comment: ";

using KeyId = std::array<std::byte, KEY_ID_SIZE>;
using Ed25519PublicKey = std::array<std::byte, ED25519_PUBLIC_KEY_SIZE>;
using Ed25519Seed = std::array<std::byte, ED25519_SEED_SIZE>;
using Ed25519Signature = std::array<std::byte, ED25519_SIGNATURE_SIZE>;

// The two signature algorithms: "ED" signs the BLAKE2b-512 digest of the file, "Ed" (legacy)
// signs the file itself.
enum class Algorithm { Legacy, Prehashed };

struct PublicKey {
  Algorithm algorithm = Algorithm::Legacy;  // keys are written with "Ed"; "ED" is read too
  KeyId key_id{};
  Ed25519PublicKey key{};
  friend bool operator==(const PublicKey&, const PublicKey&) = default;
};

struct Signature {
  Algorithm algorithm = Algorithm::Prehashed;
  KeyId key_id{};
  Ed25519Signature signature{};
  std::string trusted_comment;  // the text after TRUSTED_COMMENT_PREFIX
  Ed25519Signature global_signature{};
  friend bool operator==(const Signature&, const Signature&) = default;
};

// A secret key: what the release tool signs with, and the tests and benches sign their packages
// with.
struct SecretKey {
  KeyId key_id{};
  Ed25519Seed seed{};
  Ed25519PublicKey public_key{};
  friend bool operator==(const SecretKey&, const SecretKey&) = default;
};

// A public key from its text form, the 56 Base64 characters of the key file's second line.
Result<PublicKey> parse_public_key(std::string_view text);
// The 56-character text form.
std::string format_public_key(const PublicKey& key);
// A whole public key file: untrusted comment line naming the key id, then the text form.
std::string format_public_key_file(const PublicKey& key);

// A signature file: lines separated by LF (a CR right before an LF is dropped); line 1 the
// untrusted comment, not examined; line 2 the signature; line 3 the trusted comment; line 4 the
// global signature; lines after the fourth are ignored.
Result<Signature> parse_signature_file(std::string_view text);
// The four lines of a signature file, each ending with LF.
std::string format_signature_file(const Signature& signature, std::string_view untrusted_comment);
// What the global signature signs: the signature bytes, then the trusted comment text.
std::vector<std::byte> global_signature_message(const Signature& signature);

// The key id as minisign shows it: the 8 bytes read as a little-endian number, 16 upper-case
// hexadecimal digits.
std::string key_id_text(const KeyId& key_id);

}  // namespace velmarion::minisign
