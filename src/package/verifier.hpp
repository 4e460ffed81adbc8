// PackageVerifier: the one-pass SHA-256 and minisign check of a package as it streams in.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "base/error.hpp"
#include "package/minisign_format.hpp"

namespace velmarion {

// The messages a verification failure carries on top.
namespace verifier_message {
inline constexpr std::string_view RELEASE_KEY_INVALID = "内置更新公钥无效";
inline constexpr std::string_view SIGNATURE_BASE64_INVALID = "安装包签名 Base64 格式无效";
inline constexpr std::string_view SIGNATURE_ENCODING_INVALID = "安装包签名文本编码无效";
inline constexpr std::string_view SIGNATURE_FORMAT_INVALID = "安装包签名格式无效";
inline constexpr std::string_view SIGNATURE_START_FAILED = "无法初始化安装包签名校验";
inline constexpr std::string_view SHA256_MISMATCH = "安装包 SHA-256 校验失败";
inline constexpr std::string_view SIGNATURE_MISMATCH = "安装包签名校验失败";
}  // namespace verifier_message

// Frees the OpenSSL handles the verifier owns.
struct OpenSslFree {
  void operator()(EVP_MD_CTX* context) const noexcept;
  void operator()(EVP_PKEY* key) const noexcept;
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, OpenSslFree>;
using KeyHandle = std::unique_ptr<EVP_PKEY, OpenSslFree>;

class PackageVerifier {
 public:
  // Ready to check a package against `sha256` (64 hexadecimal digits, either case) and the
  // manifest's `signature` field, with the release key built into the installer.
  static Result<PackageVerifier> prepare(std::string_view sha256, std::string_view signature);
  // The same with the public key text given (56 Base64 characters).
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
  DigestContext sha256_;
  DigestContext blake2b_;
  // A digest library failure during update, reported by finish rather than lost.
  bool sha256_failed_ = false;
  bool blake2b_failed_ = false;
  bool finished_ = false;
};

}  // namespace velmarion
