// PackageVerifier: the one-pass SHA-256 and minisign check of a package as it streams in.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "package/digest.hpp"
#include "package/minisign_format.hpp"
#include "package/openssl.hpp"

namespace velmarion {

class PackageVerifier {
 public:
  // Ready to check a package against `sha256` (64 hexadecimal digits, either case) and the
  // manifest's `signature` field, with the release key text `public_key` (56 Base64 characters).
  static Result<PackageVerifier> prepare(std::string_view sha256, std::string_view signature,
                                         std::string_view public_key);

  PackageVerifier(PackageVerifier&&) noexcept;
  PackageVerifier& operator=(PackageVerifier&&) noexcept;
  PackageVerifier(const PackageVerifier&) = delete;
  PackageVerifier& operator=(const PackageVerifier&) = delete;
  ~PackageVerifier();

  // Hashes the next chunk of the package. Allocates nothing.
  void update(std::span<const std::byte> chunk);
  // Decides, once all of the package has been fed: the SHA-256 digest first, then the
  // signature and the global signature.
  Status finish();

  // The signature being checked: after a successful finish, the one that verified.
  const minisign::Signature& signature() const { return signature_; }

 private:
  PackageVerifier() = default;

  std::string expected_sha256_;
  minisign::Signature signature_;
  KeyHandle public_key_;
  std::optional<StreamingDigest> sha256_;
  std::optional<StreamingDigest> blake2b_;
  bool finished_ = false;
};

}  // namespace velmarion
