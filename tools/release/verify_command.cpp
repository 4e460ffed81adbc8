// verify: a package against its manifest and a public key, the way the installer checks them.
#include <cstdio>
#include <filesystem>

#include "command.hpp"
#include "file_reading.hpp"
#include "package/base64.hpp"
#include "package/minisign_format.hpp"
#include "package/package_check.hpp"
#include "release/manifest.hpp"

namespace velmarion::release_tool {
namespace {

constexpr OptionSpec OPTIONS[] = {
    {"package", 0, true}, {"manifest", 0, true}, {"public-key", 'p', true}};

constexpr std::string_view USAGE =
    "usage: velmarion-release verify --package FILE --manifest FILE --public-key KEY\n"
    "\n"
    "Checks a release as the installer built with KEY would: the manifest's format and fields,\n"
    "the package's size, SHA-256 digest and signature, in the installer's order. On refusal it\n"
    "prints the installer's own message and exits 1.\n"
    "\n"
    "  --package FILE        the package (Velmarion.app.tar.gz)\n"
    "  --manifest FILE       the manifest (darwin-x86_64.json)\n"
    "  -p, --public-key KEY  the 56-character public key text, or a minisign .pub file\n";

constexpr std::string_view REFUSED = "the installer would refuse this release";

// The key text itself, or the key line of a minisign public key file.
Result<std::string> read_public_key(const std::string& argument) {
  if (minisign::parse_public_key(argument)) return argument;
  Result<std::string> file = read_text_file(argument);
  if (!file) {
    return fail(context("--public-key is neither a public key text nor a readable file",
                        file.error()));
  }
  // line 1 is the untrusted comment, line 2 the key
  const std::size_t first_end = file->find('\n');
  std::string line = first_end == std::string::npos ? std::string() : file->substr(first_end + 1);
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  Result<minisign::PublicKey> key = minisign::parse_public_key(line);
  if (!key) return fail(context(argument + " is not a minisign public key file", key.error()));
  return line;
}

// The trusted comment of the manifest's signature, for the report; empty when it cannot be read
// (the verifier has accepted the signature by then, so it always can).
std::string trusted_comment_of(const InstallerManifest& manifest) {
  Result<std::vector<std::byte>> text = decode_base64(manifest.signature);
  if (!text) return {};
  Result<minisign::Signature> signature = minisign::parse_signature_file(
      std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
  return signature ? signature->trusted_comment : std::string();
}

// The installer's own check of the downloaded package, fed from the file. The outer result
// fails only when the package cannot be read; the inner one is the verdict.
Result<Status> verify_package(const InstallerManifest& manifest,
                              const std::filesystem::path& package, const std::string& public_key) {
  Result<PackageCheck> check = PackageCheck::prepare(package_of(manifest), public_key);
  if (!check) return Status(fail(std::move(check.error())));
  Status counted;
  TRY(stream_file(package, [&](std::span<const std::byte> chunk) {
    counted = check->count(chunk.size());
    if (!counted) return false;  // bytes past the size are never hashed
    check->verifier().update(chunk);
    return true;
  }));
  if (!counted) return counted;
  return check->finish();
}

CommandResult run(const ParsedArguments& arguments) {
  auto package = required(arguments, "package");
  if (!package) return tl::unexpected(package.error());
  auto manifest_path = required(arguments, "manifest");
  if (!manifest_path) return tl::unexpected(manifest_path.error());
  auto key_argument = required(arguments, "public-key");
  if (!key_argument) return tl::unexpected(key_argument.error());
  if (!arguments.words.empty()) return usage_error("unexpected argument " + arguments.words[0]);

  Result<std::string> public_key = read_public_key(*key_argument);
  if (!public_key) return failure(public_key.error());
  Result<std::string> body = read_text_file(*manifest_path);
  if (!body) return failure(body.error());

  Result<InstallerManifest> manifest = parse_manifest(*body);
  if (!manifest) return failure(context(REFUSED, manifest.error()));
  if (Status valid = validate_manifest(*manifest); !valid) {
    return failure(context(REFUSED, valid.error()));
  }
  Result<Status> verdict = verify_package(*manifest, *package, *public_key);
  if (!verdict) return failure(verdict.error());
  if (!*verdict) return failure(context(std::string(REFUSED), verdict->error()));

  const Result<minisign::PublicKey> key = minisign::parse_public_key(*public_key);
  std::fprintf(stdout,
               "OK: %s is Velmarion %s, %llu bytes; SHA-256 and signature by key %s verified\n"
               "trusted comment: %s\n",
               package->c_str(), manifest->version.c_str(),
               static_cast<unsigned long long>(manifest->size),
               minisign::key_id_text(key->key_id).c_str(), trusted_comment_of(*manifest).c_str());
  return {};
}

}  // namespace

const Command VERIFY_COMMAND{"verify", "check a package and its manifest as the installer would",
                             USAGE, OPTIONS, run};

}  // namespace velmarion::release_tool
