/*
 * Ties the byte count to the verification: prepare readies the verifier, count stops a transfer
 * that runs too long, and finish consults the verifier only when the total is exact.
 */
#include "package/package_check.hpp"

#include <algorithm>

#include "package/texts.hpp"

namespace velmarion {

Result<PackageCheck> PackageCheck::prepare(const PackageDescription& package,
                                           std::string_view public_key) {
  PackageVerifier verifier =
      TRY(PackageVerifier::prepare(package.sha256, package.signature, public_key)
              .map_error(labelled(VERIFICATION_LABEL)));
  return PackageCheck(package.size, std::move(verifier));
}

// An announced size above MAX_PACKAGE_SIZE is capped in limit_ only; size_ keeps it, so such a
// package can never pass finish.
PackageCheck::PackageCheck(std::uint64_t size, PackageVerifier verifier)
    : size_(size), limit_(std::min(size, MAX_PACKAGE_SIZE)), verifier_(std::move(verifier)) {}

Status PackageCheck::count(std::size_t count) {
  received_ += count;
  if (received_ > limit_) return fail(TOO_LARGE_TEXT);
  return {};
}

Status PackageCheck::finish() {
  if (received_ != size_) return fail(INCOMPLETE_TEXT);
  return verifier_.finish().map_error(labelled(VERIFICATION_LABEL));
}

}  // namespace velmarion
