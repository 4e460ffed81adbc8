// The OpenSSL handles the package check and the release tool own, and the library's errors as
// InstallerErrors.
#pragma once

#include <memory>
#include <string>

#include <openssl/types.h>

#include "base/error.hpp"

namespace velmarion {

struct OpenSslFree {
  void operator()(EVP_MD_CTX* context) const noexcept;
  void operator()(EVP_PKEY* key) const noexcept;
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, OpenSslFree>;
using KeyHandle = std::unique_ptr<EVP_PKEY, OpenSslFree>;

// `what`, over the library's description of its most recent error when it left one. Empties the
// thread's error queue either way, so that nothing stale misleads a later OpenSSL user (the
// HTTPS client) on this thread.
InstallerError openssl_error(std::string what);

}  // namespace velmarion
