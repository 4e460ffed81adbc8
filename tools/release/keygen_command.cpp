// keygen: a new release key pair in minisign's file formats.
#include <cstdio>
#include <filesystem>

#include "command.hpp"
#include "ed25519_key.hpp"
#include "staged_file.hpp"

namespace velmarion::release_tool {
namespace {

constexpr OptionSpec OPTIONS[] = {{"force", 'f', false}};

constexpr std::string_view USAGE =
    "usage: velmarion-release keygen [--force] SECRET_KEY_FILE PUBLIC_KEY_FILE\n"
    "\n"
    "Makes a new Ed25519 release key pair. The secret key is written unencrypted, as\n"
    "`minisign -G -W` writes it, readable by its owner only; the public key file is minisign's.\n"
    "Prints the 56-character public key text, the value of the build setting\n"
    "VELMARION_RELEASE_PUBLIC_KEY. Existing files are kept unless --force is given.\n"
    "\n"
    "  -f, --force   replace existing key files\n";

CommandResult run(const ParsedArguments& arguments) {
  if (arguments.words.size() != 2) {
    return usage_error("keygen takes a secret key file and a public key file");
  }
  const std::filesystem::path secret_path = arguments.words[0];
  const std::filesystem::path public_path = arguments.words[1];
  std::error_code ignored;
  if (std::filesystem::weakly_canonical(secret_path, ignored) ==
      std::filesystem::weakly_canonical(public_path, ignored)) {
    return usage_error("the secret and the public key file must be two different files");
  }
  const Replace replace = arguments.flag("force") ? Replace::Allowed : Replace::Refused;
  if (replace == Replace::Refused) {
    for (const auto& path : {secret_path, public_path}) {
      if (std::filesystem::exists(std::filesystem::symlink_status(path, ignored))) {
        return failure(InstallerError(path.string() + " already exists; use --force to replace it"));
      }
    }
  }

  Result<minisign::SecretKey> key = generate_key_pair();
  if (!key) return failure(key.error());
  const minisign::PublicKey public_key = public_half(*key);

  Result<StagedFile> secret = StagedFile::write(secret_path, minisign::format_secret_key_file(*key), 0600);
  if (!secret) return failure(secret.error());
  Result<StagedFile> public_file =
      StagedFile::write(public_path, minisign::format_public_key_file(public_key), 0644);
  if (!public_file) return failure(public_file.error());

  if (Status committed = secret->commit(replace); !committed) return failure(committed.error());
  if (Status committed = public_file->commit(replace); !committed) {
    // a secret key without its public half would only confuse: take it back
    std::filesystem::remove(secret_path, ignored);
    return failure(committed.error());
  }

  const std::string text = minisign::format_public_key(public_key);
  std::fprintf(stdout, "%s\n", text.c_str());
  std::fprintf(stderr,
               "velmarion-release: wrote the secret key %s (keep it secret) and the public key %s "
               "(key id %s)\nbuild the installer with -DVELMARION_RELEASE_PUBLIC_KEY=%s\n",
               secret_path.c_str(), public_path.c_str(),
               minisign::key_id_text(public_key.key_id).c_str(), text.c_str());
  return {};
}

}  // namespace

const Command KEYGEN_COMMAND{"keygen", "make a release key pair (minisign formats)", USAGE,
                             OPTIONS, run};

}  // namespace velmarion::release_tool
