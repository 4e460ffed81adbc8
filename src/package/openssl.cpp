/*
 * Frees OpenSSL handles for their owning pointers and turns the library's latest queued error into
 * an InstallerError.
 */
#include "package/openssl.hpp"

#include <array>

#include <openssl/err.h>
#include <openssl/evp.h>

namespace velmarion {

void OpenSslFree::operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
void OpenSslFree::operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }

InstallerError openssl_error(std::string what) {
  // Read before the queue is cleared, which would discard it; zero means that nothing was queued.
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return InstallerError(std::move(what));
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return context(std::move(what), InstallerError(text.data()));
}

}  // namespace velmarion
