// StreamingDigest: SHA-256 or BLAKE2b-512 over data fed in chunks.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "package/verifier.hpp"

namespace velmarion::release_tool {

enum class DigestKind { Sha256, Blake2b512 };

class StreamingDigest {
 public:
  static Result<StreamingDigest> start(DigestKind kind);

  // Feeds the next chunk; a library failure is kept and reported by finish.
  void update(std::span<const std::byte> chunk);
  // The digest of everything fed.
  Result<std::vector<std::byte>> finish();

 private:
  explicit StreamingDigest(DigestContext context) : context_(std::move(context)) {}
  DigestContext context_;
  bool failed_ = false;
};

// Lower-case hexadecimal digits of `bytes`.
std::string hex_text(std::span<const std::byte> bytes);

}  // namespace velmarion::release_tool
