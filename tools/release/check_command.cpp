// check: a dry run of the installation against the live release, with the installer's own code,
// up to the point where the bundle would be moved into Applications.
#include <cstdio>
#include <filesystem>
#include <optional>

#include "base/channel.hpp"
#include "base/failure_line.hpp"
#include "check_facts.hpp"
#include "check_observer.hpp"
#include "check_report.hpp"
#include "check_settings.hpp"
#include "command.hpp"
#include "install/unpack.hpp"
#include "package/minisign_format.hpp"
#include "release/pipeline.hpp"
#include "release/source.hpp"

namespace velmarion::release_tool {
namespace {

using Json = nlohmann::ordered_json;

// Each entry gives the long name, the short letter or 0, and whether a value follows. Parsed
// results are keyed by the long name, so renaming one here also changes the key that readers of
// the arguments must ask for.
constexpr OptionSpec OPTIONS[] = {{"channel", 0, true}, {"api", 0, true},
                                  {"public-key", 'p', true}, {"roots", 0, true},
                                  {"keep", 0, true},    {"json", 0, false}};

// This text is kept by hand beside OPTIONS, and parsing does not consult it. An option added to
// the table needs its line here as well.
constexpr std::string_view USAGE =
    "usage: velmarion-release check [--channel URL] [--api URL] [--public-key KEY] [--roots PEM]\n"
    "                               [--keep DIR] [--json]\n"
    "\n"
    "Installs the live release the way the installer built with this tool would, and stops\n"
    "before anything touches Applications: the installer's own lookup (the channel address,\n"
    "then the API address, HTTPS only but for http://127.0.0.1:PORT), download with its size,\n"
    "SHA-256 and signature checks, unpacking and bundle checks, in a private temporary folder\n"
    "(in TMPDIR) that is removed at the end. Prints each step as it happens, a progress bar\n"
    "during the download, and then one line: \"OK: …\", or the message the installer would\n"
    "show, with its failure line on standard error. When the channel answers, the API is asked\n"
    "too, and a release it names differently is reported as a warning. The installer's\n"
    "VELMARION_INSTALLER_* variables are not read; proxy variables are, as the installer does.\n"
    "\n"
    "  --channel URL         the channel address in place of the built-in one\n"
    "                        (URL/darwin-x86_64.json is asked)\n"
    "  --api URL             the API base address in place of the built-in one\n"
    "  -p, --public-key KEY  the 56-character public key text or a minisign .pub file, in place\n"
    "                        of the installer's built-in release key\n"
    "  --roots PEM           trust the certificates in PEM in place of the installer's built-in\n"
    "                        roots (for a test service)\n"
    "  --keep DIR            keep the unpacked files in DIR, which must not exist yet\n"
    "  --json                print one JSON object with the facts instead of the steps\n"
    "\n"
    "Exit status: 0 the installer would install this release, 1 it would fail, 2 bad usage.\n";

// Makes an owned string from a view, because the messages below are joined with +, which does not
// accept a std::string and a std::string_view together.
std::string text(std::string_view view) { return std::string(view); }

// The installer's dry run on this thread, while the download's events are shown on another; the
// run's files go before it returns.
void check_release(const CheckSettings& settings, const Steps& steps, Facts& facts) {
  const std::array<std::string, 2> addresses = manifest_addresses(settings.installer.source);
  steps.say(PipelineStep::Lookup, "as the installer: " + addresses[0] + ", then " + addresses[1]);
  steps.say("roots", settings.roots_file
                         ? "the certificates in " + *settings.roots_file +
                               ", in place of the installer's built-in roots (a test service)"
                         : "the installer's built-in roots");
  // Parsed here only to show the key id. An unusable key does not end the function: the run still
  // receives the key text through the installer settings, and its result decides the outcome.
  const Result<minisign::PublicKey> key =
      minisign::parse_public_key(settings.installer.release_public_key);
  const std::string key_name = settings.key_argument ? "the key given with --public-key"
                                                     : "the installer's built-in release key";
  steps.say("key", key ? key_name + ", key id " + minisign::key_id_text(key->key_id)
                       : key_name + " is not usable");

  // Works on a copy because settings is const and is used again for the report. The root
  // certificates are replaced only when a roots file was given, otherwise the copy keeps those it
  // came with.
  InstallerSettings installer = settings.installer;
  if (settings.roots_file) installer.root_certs_pem = settings.roots_pem;
  EventChannel channel = make_event_channel();
  // The display takes over the receiving end of the channel while the sending end stays here for
  // the dry run. The observer is built on the display, so it is declared after it and destroyed
  // before it.
  DownloadDisplay display(std::move(channel.receiver), settings, steps);
  CheckObserver observer(display, settings, steps, facts);
  Status done = dry_run_release(channel.sender, installer, observer);
  // Finished before the result is examined, so both the failure path and the success path go on
  // with the display already ended.
  display.finish();

  if (!done) {
    // The label is read before the next line moves the error out; in the other order it would come
    // from a moved-from object.
    facts.failed_step = done.error().label();
    facts.error = std::move(done.error());
    return;
  }
  // Reached only when the dry run succeeded. The identifier must be stored before the message
  // below, which dereferences it.
  facts.bundle_identifier = text(EXPECTED_BUNDLE_IDENTIFIER);
  steps.say(PipelineStep::Bundle, text(BUNDLE_NAME) + " with its executable and the identifier " +
                          *facts.bundle_identifier + "; here the installer would place and open it");
}

// Runs the check and reports the outcome in one of three forms on standard output: a JSON object,
// the success line or the failure line. With --json the object is printed for success and failure
// alike, so a caller can tell them apart by the exit status too.
CommandResult run(const ParsedArguments& arguments) {
  // Unusable settings end the command here, before the release is looked up or a step is printed.
  const CheckSettings settings = TRY(read_check_settings(arguments));

  const Steps steps(settings.json);
  Facts facts;
  check_release(settings, steps, facts);

  if (settings.json) {
    // Indents by two spaces and leaves non-ASCII text unescaped. The replace handler puts U+FFFD
    // in place of invalid UTF-8, where the default handler would throw and lose the whole report.
    const std::string object =
        json_report(settings, facts).dump(2, ' ', false, Json::error_handler_t::replace);
    std::fprintf(stdout, "%s\n", object.c_str());
  } else if (!facts.error) {
    std::fprintf(stdout, "%s\n", ok_line(settings, facts).c_str());
  } else {
    std::fprintf(stdout, "%s\n", failed_line(facts).c_str());
  }
  // Standard output is buffered when it goes to a pipe or file. Flushing first puts the result
  // ahead of the failure line when both streams share one destination.
  std::fflush(stdout);
  if (!facts.error) return {};
  // the line the installer's worker writes, as it writes it
  write_failure_line(facts.error->one_line());
  // The failure carries the same one-line text that was just written, along with the exit status
  // for a release that would not install.
  return tl::unexpected(CommandFailure{EXIT_FAILED, facts.error->one_line(), true});
}

}  // namespace

const Command CHECK_COMMAND{"check", "install the live release as a dry run, short of Applications",
                            USAGE, OPTIONS, run};

}  // namespace velmarion::release_tool
