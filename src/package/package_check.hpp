// PackageCheck: the one decision on a package, made the same way by the download and by
// `velmarion-release verify`: the signature is read before any byte, the bytes are held to the
// manifest's size, and only a complete package goes to the digest and the signature.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "package/verifier.hpp"

namespace velmarion {

// The label of a failure of the verification (the release key, the signature, the digests), set
// here so that the pipeline tells it from a failure of the transfer around it: its step table
// names the step so.
inline constexpr std::string_view VERIFICATION_LABEL = "verify";

// Largest package a manifest may announce and the check accepts.
inline constexpr std::uint64_t MAX_PACKAGE_SIZE = 1'500'000'000;

// The package a manifest describes.
struct PackageDescription {
  std::string url;        // HTTPS address of the package
  std::uint64_t size = 0;  // exact size in bytes
  std::string sha256;     // 64 hexadecimal digits, either case
  std::string signature;  // Base64 of a minisign signature file
  friend bool operator==(const PackageDescription&, const PackageDescription&) = default;
};

class PackageCheck {
 public:
  // Ready for the package's bytes, with the release key `public_key` (56 Base64 characters).
  // A malformed or foreign signature fails here, before any byte is received.
  static Result<PackageCheck> prepare(const PackageDescription& package,
                                      std::string_view public_key);

  // Counts `count` more bytes; fails with "安装包超过预期大小" once they run past the size, so
  // that the chunk that crosses it is never written or hashed. The byte count's errors have no
  // label (they are the transfer's), those of the key, the signature and the digests are
  // labelled VERIFICATION_LABEL.
  Status count(std::size_t count);

  // The bytes counted so far.
  std::uint64_t received() const { return received_; }

  // Where the counted bytes go, in order, before finish.
  PackageVerifier& verifier() { return verifier_; }

  // Once every byte has been counted and fed: a short package is incomplete ("安装包下载不完整");
  // then the SHA-256 digest, then the signatures decide.
  Status finish();

 private:
  PackageCheck(std::uint64_t size, PackageVerifier verifier);
  std::uint64_t size_;
  std::uint64_t limit_;
  std::uint64_t received_ = 0;
  PackageVerifier verifier_;
};

}  // namespace velmarion
