// manifest: the release manifest JSON for a signed package, checked as the installer checks it.
#include <cstdio>
#include <filesystem>

#include "command.hpp"
#include "base/text.hpp"
#include "file_reading.hpp"
#include "package/base64.hpp"
#include "package/digest.hpp"
#include "package/minisign_format.hpp"
#include "package/texts.hpp"
#include "release/manifest.hpp"
#include "staged_file.hpp"

namespace velmarion::release_tool {
namespace {

// Only --output has a short letter. The four others have no default: run() asks for each through
// required().
constexpr OptionSpec OPTIONS[] = {{"package", 0, true},
                                  {"signature", 0, true},
                                  {"url", 0, true},
                                  {"version", 0, true},
                                  {"output", 'o', true}};

constexpr std::string_view USAGE =
    "usage: velmarion-release manifest --package FILE --signature SIGFILE --url URL\n"
    "                                  --version VERSION [-o OUT]\n"
    "\n"
    "Writes the manifest the installer reads (darwin-x86_64.json): version, url, the package's\n"
    "SHA-256 and size, and the signature file as Base64. It is checked with the installer's own\n"
    "rules first; a manifest the installer would refuse is not written.\n"
    "\n"
    "  --package FILE       the package (Velmarion.app.tar.gz)\n"
    "  --signature SIGFILE  its minisign signature file (from sign or `minisign -S`)\n"
    "  --url URL            the HTTPS address the package is downloaded from\n"
    "  --version VERSION    the release version shown by the installer\n"
    "  -o, --output OUT     where the manifest goes; default standard output\n";

// The checks the installer makes of a signature before it needs its key: text encoding, the
// four-line format and the prehashed algorithm.
Status check_signature_file(std::string_view text) {
  if (!is_valid_utf8(text)) {
    return fail(context(SIGNATURE_ENCODING_INVALID_TEXT,
                        InstallerError("the signature file is not UTF-8 text")));
  }
  const minisign::Signature signature = TRY(
      minisign::parse_signature_file(text).map_error(in_context(SIGNATURE_FORMAT_INVALID_TEXT)));
  if (signature.algorithm != minisign::Algorithm::Prehashed) {
    return fail(context(SIGNATURE_START_FAILED_TEXT,
                        InstallerError("a legacy signature: sign without minisign's -l")));
  }
  return {};
}

// The manifest's JSON object, two spaces a level, and a line feed. Fails for text that is not
// UTF-8.
Result<std::string> manifest_json(const InstallerManifest& manifest) {
  // The library's message is replaced by one that names the likely inputs: the digest is
  // hexadecimal and the signature Base64, both plain ASCII, which leaves the version and the URL
  // as the text that can be wrongly encoded.
  const std::string json = TRY(write_manifest(manifest, 2).map_error([](const InstallerError&) {
    return InstallerError("the version and the URL must be UTF-8 text");
  }));
  return json + "\n";
}

CommandResult run(const ParsedArguments& arguments) {
  InstallerManifest manifest;
  const std::string package = TRY(required(arguments, "package"));
  const std::string signature_path = TRY(required(arguments, "signature"));
  manifest.url = TRY(required(arguments, "url"));
  manifest.version = TRY(required(arguments, "version"));
  // Tested after the required options, so a missing option is reported before a stray word.
  if (!arguments.words.empty()) return usage_error("unexpected argument " + arguments.words[0]);

  // The signature is read and checked before the package, so a bad one is refused without first
  // hashing what may be a large file.
  const std::string signature_text = TRY(read_text_file(signature_path));
  TRY(check_signature_file(signature_text));
  // The whole signature file is encoded, comment lines and line feeds included, not just the
  // signature bytes: a 300-byte file becomes 400 characters.
  manifest.signature = encode_base64(std::as_bytes(std::span(signature_text)));

  StreamingDigest sha256 = TRY(StreamingDigest::start(DigestKind::Sha256));
  // Size and digest come from the same pass, so they describe the same bytes even if the file
  // changes meanwhile. The callback always returns true: stream_file also succeeds after an early
  // stop, and the count would then be short.
  manifest.size = TRY(stream_file(package, [&](std::span<const std::byte> chunk) {
    sha256.update(chunk);
    return true;
  }));
  manifest.sha256 = hex_text(TRY(sha256.finish()));

  // Must follow the last field set above and precede both ways of output, so that a refused
  // manifest is neither printed nor staged.
  TRY(validate_manifest(manifest).map_error(
      in_context("the installer would refuse this manifest")));
  const std::string json = TRY(manifest_json(manifest));

  // A missing --output and "-" mean the same. Standard output then carries the JSON alone, with no
  // closing note.
  const std::optional<std::string> output = arguments.value("output");
  if (!output || *output == "-") {
    std::fwrite(json.data(), 1, json.size(), stdout);
    return {};
  }
  StagedFile file = TRY(StagedFile::write(*output, json, 0644));
  // An existing manifest is replaced without asking, unlike keygen's files, which need --force.
  TRY(file.commit(Replace::Allowed));
  std::fprintf(stderr, "velmarion-release: wrote the manifest of %s %s (%llu bytes) to %s\n",
               manifest.version.c_str(), package.c_str(),
               static_cast<unsigned long long>(manifest.size), output->c_str());
  return {};
}

}  // namespace

const Command MANIFEST_COMMAND{"manifest", "write the release manifest JSON for a signed package",
                               USAGE, OPTIONS, run};

}  // namespace velmarion::release_tool
