// sign: a prehashed minisign signature file for a package.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "command.hpp"
#include "ed25519_key.hpp"
#include "file_reading.hpp"
#include "package/digest.hpp"
#include "password.hpp"
#include "secret_key_file.hpp"
#include "staged_file.hpp"

namespace velmarion::release_tool {
namespace {

constexpr OptionSpec OPTIONS[] = {
    {"secret-key", 's', true}, {"trusted-comment", 't', true}, {"signature", 'x', true},
    {"password-file", 0, true}};

constexpr std::string_view USAGE =
    "usage: velmarion-release sign -s SECRET_KEY [--password-file FILE] [-t TRUSTED_COMMENT]\n"
    "                              [-x SIGFILE] PACKAGE\n"
    "\n"
    "Signs PACKAGE the way `minisign -S` does: Ed25519 over the BLAKE2b-512 digest of the file,\n"
    "plus a global signature over the trusted comment. An encrypted secret key is opened with\n"
    "its password, asked for on the terminal or read from --password-file; a wrong password\n"
    "signs nothing.\n"
    "\n"
    "  -s, --secret-key FILE        the secret key (from keygen or `minisign -G`, with or without -W)\n"
    "      --password-file FILE     the password of an encrypted key: FILE's only line\n"
    "  -t, --trusted-comment TEXT   signed comment; default \"timestamp:<unix time>\\tfile:<name>\\thashed\"\n"
    "  -x, --signature FILE         where the signature goes; default PACKAGE.minisig\n";

// The largest secret key file read: a comment line and 212 Base64 characters fit many times.
constexpr std::size_t MAX_SECRET_KEY_FILE_SIZE = 4096;

// The key in the file at `path`, opened with its password when it is encrypted, and checked.
Result<minisign::SecretKey> load_secret_key(const std::string& path,
                                            const std::optional<std::string>& password_file) {
  const std::string unusable = path + " is not a usable secret key";
  SecretBytes text(MAX_SECRET_KEY_FILE_SIZE);
  text.use(TRY(read_file_into(path, text.buffer()).map_error(in_context(unusable))));
  const SecretKeyFile file = TRY(SecretKeyFile::parse(text.text()).map_error(in_context(unusable)));

  // an unencrypted key needs no password, and a password file given for it is not read
  const SecretBytes password = file.encrypted()
                                  ? TRY(existing_password(password_file, "Password for " + path + ": "))
                                  : SecretBytes(0);
  // by hand from here: the key stays in its result, the only copy, which is wiped when it fails
  Result<minisign::SecretKey> key = file.open(password.text());
  if (!key) return fail(context("cannot open the secret key " + path, std::move(key.error())));
  if (Status pair = check_key_pair(*key); !pair) {
    sodium_memzero(&*key, sizeof *key);
    return fail(context(path + " is damaged", std::move(pair.error())));
  }
  return key;
}

// minisign's own wording for the first line, which nothing verifies
constexpr std::string_view UNTRUSTED_COMMENT = "signature from minisign secret key";

std::string default_trusted_comment(const std::filesystem::path& package) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return "timestamp:" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count()) +
         "\tfile:" + package.filename().string() + "\thashed";
}

CommandResult run(const ParsedArguments& arguments) {
  const std::string secret_path = TRY(required(arguments, "secret-key"));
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

  // by hand: the key stays in its result, the only copy, which the wipe below covers
  Result<minisign::SecretKey> key = load_secret_key(secret_path, arguments.value("password-file"));
  if (!key) return failure(key.error());
  WipedOnExit wipe_key(*key);

  StreamingDigest prehash = TRY(StreamingDigest::start(DigestKind::Blake2b512));
  TRY(stream_file(package, [&](std::span<const std::byte> chunk) {
    prehash.update(chunk);
    return true;
  }));
  const std::vector<std::byte> digest = TRY(prehash.finish());

  minisign::Signature signature;
  signature.algorithm = minisign::Algorithm::Prehashed;
  signature.key_id = key->key_id;
  signature.trusted_comment = trusted_comment;
  signature.signature = TRY(sign_message(*key, digest));
  signature.global_signature = TRY(sign_message(*key, minisign::global_signature_message(signature)));

  StagedFile file = TRY(StagedFile::write(
      signature_path, minisign::format_signature_file(signature, UNTRUSTED_COMMENT), 0644));
  TRY(file.commit(Replace::Allowed));
  std::fprintf(stderr, "velmarion-release: signed %s with key %s into %s\n", package.c_str(),
               minisign::key_id_text(key->key_id).c_str(), signature_path.c_str());
  return {};
}

}  // namespace

const Command SIGN_COMMAND{"sign", "sign a package (prehashed minisign signature)", USAGE, OPTIONS,
                           run};

}  // namespace velmarion::release_tool
