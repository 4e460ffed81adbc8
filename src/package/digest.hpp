// StreamingDigest: SHA-256 or BLAKE2b-512 over data fed in chunks, for the package check and
// for the release tool that signs and describes packages.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "package/openssl.hpp"

namespace velmarion {

enum class DigestKind { Sha256, Blake2b512 };

class StreamingDigest {
 public:
  // Fails with "cannot start SHA-256" (or BLAKE2b-512) over the library's description.
  static Result<StreamingDigest> start(DigestKind kind);

  // Feeds the next chunk. Allocates nothing; a library failure is kept for finish to report.
  void update(std::span<const std::byte> chunk);
  // The digest of everything fed; once only. Fails with "SHA-256 digest failed" (or
  // BLAKE2b-512) over the library's description.
  Result<std::vector<std::byte>> finish();

 private:
  StreamingDigest(DigestKind kind, DigestContext context)
      : kind_(kind), context_(std::move(context)) {}
  DigestKind kind_;
  DigestContext context_;
  bool failed_ = false;
};

// Lower-case hexadecimal digits of `bytes`.
std::string hex_text(std::span<const std::byte> bytes);

}  // namespace velmarion
