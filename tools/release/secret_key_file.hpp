// The secret key file in minisign's format, both ways: encrypted with a password (the key
// material XORed with an scrypt stream, checked by a BLAKE2b checksum) or in the clear.
#pragma once

#include <cstdint>
#include <string_view>

#include <sodium.h>

#include "base/error.hpp"
#include "package/minisign_format.hpp"
#include "secret_bytes.hpp"

namespace velmarion::release_tool {

// How much work and memory scrypt spends on one password; stored in the file, so that a reader
// derives the same stream.
struct KdfLimits {
  std::uint64_t opslimit = 0;
  std::uint64_t memlimit = 0;
};
// What `minisign -G` uses: seconds of work and 1 GiB of memory per try.
inline constexpr KdfLimits SENSITIVE_KDF_LIMITS{
    crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE,
    crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE};

// A secret key file, read but not yet opened. The decoded bytes are wiped when it goes.
class SecretKeyFile {
 public:
  // Reads the file's text: line 1 the untrusted comment, line 2 the Base64 key. Refuses an
  // unknown signature, key derivation or checksum algorithm and a key of the wrong size.
  static Result<SecretKeyFile> parse(std::string_view text);

  bool encrypted() const;
  // The key. For an encrypted file `password` decrypts it, and a password that does not give
  // back the stored checksum fails (so a wrong one never yields a key); an unencrypted file
  // ignores it. The caller wipes the key when done (WipedOnExit).
  Result<minisign::SecretKey> open(std::string_view password) const;

 private:
  explicit SecretKeyFile(SecretBytes bytes) : bytes_(std::move(bytes)) {}
  SecretBytes bytes_;
};

// The text of a secret key file holding `key` encrypted with `password` under a new random salt.
Result<SecretBytes> encrypted_secret_key_file(const minisign::SecretKey& key,
                                              std::string_view password, KdfLimits limits);
// The text of a secret key file holding `key` in the clear, as `minisign -G -W` writes it: no
// salt, no limits, no checksum.
SecretBytes unencrypted_secret_key_file(const minisign::SecretKey& key);

}  // namespace velmarion::release_tool
