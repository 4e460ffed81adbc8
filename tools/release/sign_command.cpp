// sign: a prehashed minisign signature file for a package.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "command.hpp"
#include "digest.hpp"
#include "ed25519_key.hpp"
#include "file_reading.hpp"
#include "staged_file.hpp"

namespace velmarion::release_tool {
namespace {

constexpr OptionSpec OPTIONS[] = {
    {"secret-key", 's', true}, {"trusted-comment", 't', true}, {"signature", 'x', true}};

constexpr std::string_view USAGE =
    "usage: velmarion-release sign -s SECRET_KEY [-t TRUSTED_COMMENT] [-x SIGFILE] PACKAGE\n"
    "\n"
    "Signs PACKAGE the way `minisign -S` does: Ed25519 over the BLAKE2b-512 digest of the file,\n"
    "plus a global signature over the trusted comment. Only unencrypted secret keys are read.\n"
    "\n"
    "  -s, --secret-key FILE        the secret key (from keygen or `minisign -G -W`)\n"
    "  -t, --trusted-comment TEXT   signed comment; default \"timestamp:<unix time>\\tfile:<name>\\thashed\"\n"
    "  -x, --signature FILE         where the signature goes; default PACKAGE.minisig\n";

// minisign's own wording for the first line, which nothing verifies
constexpr std::string_view UNTRUSTED_COMMENT = "signature from minisign secret key";

std::string default_trusted_comment(const std::filesystem::path& package) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return "timestamp:" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count()) +
         "\tfile:" + package.filename().string() + "\thashed";
}

CommandResult run(const ParsedArguments& arguments) {
  auto secret_path = required(arguments, "secret-key");
  if (!secret_path) return tl::unexpected(secret_path.error());
  if (arguments.words.size() != 1) return usage_error("sign takes exactly one package");
  const std::filesystem::path package = arguments.words[0];
  const std::filesystem::path signature_path =
      arguments.value("signature").value_or(package.string() + ".minisig");
  const std::string trusted_comment =
      arguments.value("trusted-comment").value_or(default_trusted_comment(package));
  // a line break would end the comment line early and break the file's layout
  if (trusted_comment.find_first_of("\r\n") != std::string::npos) {
    return usage_error("the trusted comment must be one line");
  }

  Result<std::string> key_text = read_text_file(*secret_path);
  if (!key_text) return failure(key_text.error());
  Result<minisign::SecretKey> key = minisign::parse_secret_key_file(*key_text);
  if (!key) return failure(context(*secret_path + " is not a usable secret key", key.error()));
  if (Status pair = check_key_pair(*key); !pair) {
    return failure(context(*secret_path + " is damaged", pair.error()));
  }

  Result<StreamingDigest> prehash = StreamingDigest::start(DigestKind::Blake2b512);
  if (!prehash) return failure(prehash.error());
  Result<std::uint64_t> read = stream_file(package, [&](std::span<const std::byte> chunk) {
    prehash->update(chunk);
    return true;
  });
  if (!read) return failure(read.error());
  Result<std::vector<std::byte>> digest = prehash->finish();
  if (!digest) return failure(digest.error());

  minisign::Signature signature;
  signature.algorithm = minisign::Algorithm::Prehashed;
  signature.key_id = key->key_id;
  signature.trusted_comment = trusted_comment;
  Result<minisign::Ed25519Signature> signed_digest = sign_message(*key, *digest);
  if (!signed_digest) return failure(signed_digest.error());
  signature.signature = *signed_digest;
  Result<minisign::Ed25519Signature> global =
      sign_message(*key, minisign::global_signature_message(signature));
  if (!global) return failure(global.error());
  signature.global_signature = *global;

  Result<StagedFile> file = StagedFile::write(
      signature_path, minisign::format_signature_file(signature, UNTRUSTED_COMMENT), 0644);
  if (!file) return failure(file.error());
  if (Status committed = file->commit(Replace::Allowed); !committed) return failure(committed.error());
  std::fprintf(stderr, "velmarion-release: signed %s with key %s into %s\n", package.c_str(),
               minisign::key_id_text(key->key_id).c_str(), signature_path.c_str());
  return {};
}

}  // namespace

const Command SIGN_COMMAND{"sign", "sign a package (prehashed minisign signature)", USAGE, OPTIONS,
                           run};

}  // namespace velmarion::release_tool
