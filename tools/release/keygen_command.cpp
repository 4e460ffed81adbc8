// keygen: a new release key pair in minisign's file formats.
#include <cstdio>
#include <filesystem>

#include "command.hpp"
#include "ed25519_key.hpp"
#include "password.hpp"
#include "secret_key_file.hpp"
#include "staged_file.hpp"
#include "work_tree_warning.hpp"

namespace velmarion::release_tool {
namespace {

// Each entry gives the long name, the short letter (0 for none) and whether a value follows. The
// names must match the strings passed to flag() and value() below.
constexpr OptionSpec OPTIONS[] = {
    {"force", 'f', false}, {"unencrypted", 'W', false}, {"password-file", 0, true}};

constexpr std::string_view USAGE =
    "usage: velmarion-release keygen [--force] [--unencrypted | --password-file FILE]\n"
    "                                SECRET_KEY_FILE PUBLIC_KEY_FILE\n"
    "\n"
    "Makes a new Ed25519 release key pair in minisign's formats. The secret key is encrypted\n"
    "with a password, as `minisign -G` does it: typed twice on the terminal, or the only line of\n"
    "--password-file. It is readable by its owner only. Prints the 56-character public key text,\n"
    "the value of the build setting VELMARION_RELEASE_PUBLIC_KEY. Existing files are kept unless\n"
    "--force is given.\n"
    "\n"
    "  -f, --force               replace existing key files\n"
    "  -W, --unencrypted         write the secret key without a password (as `minisign -G -W`)\n"
    "      --password-file FILE  the password: FILE's only line (a second line is refused)\n";

// The secret key file's text, encrypted unless the command line says otherwise.
Result<SecretBytes> secret_key_text(const ParsedArguments& arguments, const minisign::SecretKey& key) {
  // Returns before new_password is reached, so nothing is asked on the terminal for an unencrypted
  // key. On the other path an empty password has already been refused by new_password.
  if (arguments.flag("unencrypted")) return unencrypted_secret_key_file(key);
  const SecretBytes password = TRY(new_password(arguments.value("password-file")));
  return encrypted_secret_key_file(key, password.text(), SENSITIVE_KDF_LIMITS);
}

CommandResult run(const ParsedArguments& arguments) {
  if (arguments.words.size() != 2) {
    return usage_error("keygen takes a secret key file and a public key file");
  }
  const std::filesystem::path secret_path = arguments.words[0];
  const std::filesystem::path public_path = arguments.words[1];
  std::error_code ignored;
  // weakly_canonical accepts paths whose last parts do not exist yet, the usual case for new keys.
  // With one path for both files, the second commit would aim at the file the first has just put
  // there.
  if (std::filesystem::weakly_canonical(secret_path, ignored) ==
      std::filesystem::weakly_canonical(public_path, ignored)) {
    return usage_error("the secret and the public key file must be two different files");
  }
  if (arguments.flag("unencrypted") && arguments.value("password-file")) {
    return usage_error("--unencrypted and --password-file exclude each other");
  }
  const Replace replace = arguments.flag("force") ? Replace::Allowed : Replace::Refused;
  // Refusing here spares the user typing a password twice for nothing. symlink_status does not
  // follow a link, so even a link that points nowhere counts as existing. The same choice is
  // handed to both commits later, since a file may appear in between.
  if (replace == Replace::Refused) {
    for (const auto& path : {secret_path, public_path}) {
      if (std::filesystem::exists(std::filesystem::symlink_status(path, ignored))) {
        return failure(InstallerError(path.string() + " already exists; use --force to replace it"));
      }
    }
  }

  // by hand: the key stays in its result, the only copy, which the wipe below covers
  Result<minisign::SecretKey> key = generate_key_pair();
  if (!key) return failure(key.error());
  // Comes after the error check because only a successful result holds a key to refer to. Being
  // declared after `key`, it is destroyed before it, while the memory to wipe is still alive; this
  // covers the early returns below as well.
  WipedOnExit wipe_key(*key);
  const minisign::PublicKey public_key = public_half(*key);
  const SecretBytes secret_text = TRY(secret_key_text(arguments, *key));

  // Both files are staged before either is committed, so a failure to write the public one is
  // found while the secret key is still uncommitted. Mode 0600 keeps the secret key to its owner;
  // 0644 lets everyone read the public one.
  StagedFile secret = TRY(StagedFile::write(secret_path, secret_text.text(), 0600));
  StagedFile public_file =
      TRY(StagedFile::write(public_path, minisign::format_public_key_file(public_key), 0644));

  // The secret key goes first: if this fails, the function returns with the public key still
  // uncommitted.
  TRY(secret.commit(replace));
  if (Status committed = public_file.commit(replace); !committed) {
    // by hand: a secret key without its public half would only confuse, so it is taken back
    // before the failure goes up
    std::filesystem::remove(secret_path, ignored);
    return failure(committed.error());
  }

  const std::string text = minisign::format_public_key(public_key);
  // Standard output gets the key text alone, so a script can capture it; the explanation goes to
  // standard error.
  std::fprintf(stdout, "%s\n", text.c_str());
  std::fprintf(stderr,
               "velmarion-release: wrote the secret key %s (%s; keep it secret) and the public key %s "
               "(key id %s)\nbuild the installer with -DVELMARION_RELEASE_PUBLIC_KEY=%s\n",
               secret_path.c_str(),
               arguments.flag("unencrypted") ? "unencrypted" : "encrypted with the password", public_path.c_str(),
               minisign::key_id_text(public_key.key_id).c_str(), text.c_str());
  // Runs once both files are in place and does not change the command's result.
  warn_if_inside_git_work_tree(secret_path);
  return {};
}

}  // namespace

const Command KEYGEN_COMMAND{"keygen", "make a release key pair (minisign formats)", USAGE,
                             OPTIONS, run};

}  // namespace velmarion::release_tool
