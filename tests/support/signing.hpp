// Test signatures: minisign secret keys, signature files made with OpenSSL the way minisign
// makes them (and altered at will), and the real minisign tool run by absolute path.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "package/minisign_format.hpp"

namespace velmarion::testing {

inline constexpr const char* MINISIGN_TOOL = "/usr/bin/minisign";

// The bytes of a text.
std::span<const std::byte> bytes_of(std::string_view text);

// An unencrypted secret key file (as `minisign -G -W` writes it), checked: its public half must
// be the one its seed gives. Throws std::runtime_error when it cannot be used.
minisign::SecretKey load_secret_key(const std::filesystem::path& file);
// A fresh key pair with a random key id.
minisign::SecretKey generate_secret_key();
// The public half of `key`, and its 56-character text.
minisign::PublicKey public_key_of(const minisign::SecretKey& key);
std::string public_key_text(const minisign::SecretKey& key);
// The 56-character key text on the second line of a public key file.
std::string read_public_key_text(const std::filesystem::path& file);
// The public key text of the test release key, the one the tests' installer trusts.
const std::string& release_public_key();

struct SignOptions {
  minisign::Algorithm algorithm = minisign::Algorithm::Prehashed;
  std::string trusted_comment = "timestamp:1760000000\tfile:Velmarion.app.tar.gz";
};

// The Ed25519 signature of `message` by `key`.
minisign::Ed25519Signature sign_ed25519(const minisign::SecretKey& key,
                                        std::span<const std::byte> message);
// A minisign signature of `data`: prehashed (BLAKE2b-512) or legacy, with its global signature
// over the signature and the trusted comment. Alter the fields afterwards to make bad ones.
minisign::Signature sign(const minisign::SecretKey& key, std::span<const std::byte> data,
                         const SignOptions& options = {});
// The text of a signature file as minisign writes it.
std::string signature_file(const minisign::Signature& signature,
                           std::string_view untrusted_comment = "signature from minisign secret key");
// The manifest's `signature` field: Base64 of the whole signature file text.
std::string manifest_signature_field(std::string_view signature_file_text);

// The SHA-256 digest of `data` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const std::byte> data);

struct ToolRun {
  int exit_status = -1;  // -1 when the tool did not exit normally
  std::string output;    // standard output and standard error, interleaved
};
// Runs MINISIGN_TOOL with `arguments`, standard input from /dev/null, and waits for it.
ToolRun run_minisign(const std::vector<std::string>& arguments);

}  // namespace velmarion::testing
