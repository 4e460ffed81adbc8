// verify: a package against its manifest and a public key, the way the installer checks them.
#include <cstdio>
#include <filesystem>

#include "command.hpp"
#include "file_reading.hpp"
#include "package/minisign_format.hpp"
#include "package/package_check.hpp"
#include "release/manifest.hpp"
#include "public_key_argument.hpp"

namespace velmarion::release_tool {
namespace {

// The long names must match the strings run() passes to required().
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

// Prefixes failures that are verdicts on the release. A file that can't be read is reported
// without it, because that says nothing about the release itself.
constexpr std::string_view REFUSED = "the installer would refuse this release";

// The installer's own check of the downloaded package, fed from the file. The outer result
// fails only when the package cannot be read; the inner one is the verdict, with the signature
// that verified.
Result<Result<minisign::Signature>> verify_package(const InstallerManifest& manifest,
                                                   const std::filesystem::path& package,
                                                   const std::string& public_key) {
  using Verdict = Result<minisign::Signature>;
  // A failure here already counts as a verdict, so it goes into the inner result and the outer one
  // still succeeds.
  Result<PackageCheck> check = PackageCheck::prepare(manifest, public_key);
  if (!check) return Verdict(fail(std::move(check.error())));
  Status counted;
  TRY(stream_file(package, [&](std::span<const std::byte> chunk) {
    // The callback can only return a bool, so the reason for stopping is kept in the outer
    // variable. With a manifest size of 100 and chunks of 64 bytes, the second call brings the
    // total to 128 and is refused before update() sees that chunk.
    counted = check->count(chunk.size());
    if (!counted) return false;  // bytes past the size are never hashed
    check->verifier().update(chunk);
    return true;
  }));
  // Has to come before finish(): after an early stop the verifier has seen only part of the file,
  // and its answer would hide the size error.
  if (!counted) return Verdict(fail(std::move(counted.error())));
  if (Status verified = check->finish(); !verified) return Verdict(fail(verified.error()));
  return Verdict(check->verifier().signature());
}

// Arguments are settled before any file is opened, and the manifest must parse and validate before
// its fields are used to judge the package.
CommandResult run(const ParsedArguments& arguments) {
  const std::string package = TRY(required(arguments, "package"));
  const std::string manifest_path = TRY(required(arguments, "manifest"));
  const std::string key_argument = TRY(required(arguments, "public-key"));
  if (!arguments.words.empty()) return usage_error("unexpected argument " + arguments.words[0]);

  const std::string public_key = TRY(read_public_key(key_argument));
  const std::string body = TRY(read_text_file(manifest_path));

  const InstallerManifest manifest = TRY(parse_manifest(body).map_error(in_context(REFUSED)));
  TRY(validate_manifest(manifest).map_error(in_context(REFUSED)));
  // This TRY unwraps the outer result, so an unreadable package ends here with its plain error.
  // The next one unwraps the verdict and adds the refusal prefix.
  const Result<minisign::Signature> verdict = TRY(verify_package(manifest, package, public_key));
  const minisign::Signature signature = TRY(verdict.map_error(in_context(REFUSED)));

  // Reached only once every check has passed, so the trusted comment shown comes from a signature
  // that verified.
  std::fprintf(stdout,
               "OK: %s is Velmarion %s, %llu bytes; SHA-256 and signature by key %s verified\n"
               "trusted comment: %s\n",
               package.c_str(), manifest.version.c_str(),
               static_cast<unsigned long long>(manifest.size),
               minisign::key_id_text(signature.key_id).c_str(), signature.trusted_comment.c_str());
  return {};
}

}  // namespace

const Command VERIFY_COMMAND{"verify", "check a package and its manifest as the installer would",
                             USAGE, OPTIONS, run};

}  // namespace velmarion::release_tool
