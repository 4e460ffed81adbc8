// The documentation pages that repeat the code's own texts and limits, written from the code so
// that they cannot drift: docs/troubleshooting.md (every failure line the installer can show,
// step by step), and in docs/publishing.md the limits and manifest tables and the install
// command of scripts/lib/tool-packages (each between its two marks).
//
//   doc_pages --write SOURCE_DIR    writes both pages
//   doc_pages --check SOURCE_DIR    fails when a page differs from what the code gives, or when a
//                                   text constant of the failure headers is not on the page
#include <algorithm>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/failure_line.hpp"
#include "install/texts.hpp"
#include "net/client_limits.hpp"
#include "net/curl_texts.hpp"
#include "net/http_client.hpp"
#include "net/http_texts.hpp"
#include "net/private_roots.hpp"
#include "net/transfer_setup.hpp"
#include "package/download.hpp"
#include "package/package_check.hpp"
#include "package/texts.hpp"
#include "release/manifest.hpp"
#include "release/pipeline.hpp"
#include "release/source.hpp"
#include "release/texts.hpp"
#include "release/workspace.hpp"
#include "screen/texts.hpp"
#include "shell/startup_report.hpp"
#include "shell/texts.hpp"

namespace velmarion {
namespace {

// One failure text: its constant, and what an administrator reads about it.
struct FailureText {
  // The constant's own spelling, such as READ_TEXT, never printed on the page. covers_every_text
  // collects these names and compares them with the ones it reads out of the headers, so it has to
  // match the declaration letter for letter.
  std::string_view name;
  // A view of the constant itself, not a second wording, so the first column of the page's table
  // changes with the code.
  std::string_view text;
  // This and the two fields below own their characters, since several cells are joined at run time
  // from shared pieces (see the Place step) and a view of such a sum would dangle. Each becomes
  // one cell of a Markdown table row, so it must hold no line break and no vertical bar.
  std::string meaning;
  std::string causes;
  std::string action;
};
// Takes the constant once and uses it twice: #NAME keeps its spelling, NAME gives its value, so
// the two cannot disagree. The std::string(...) around the other arguments lets a row pass a
// literal, a string_view such as DO_NOT_RETRY or a joined std::string alike; a string_view would
// not turn into a std::string by itself here.
#define FAILURE(NAME, MEANING, CAUSES, ACTION) \
  FailureText { #NAME, NAME, std::string(MEANING), std::string(CAUSES), std::string(ACTION) }

// The failure texts a step of the pipeline reports (each step of its table has some).
struct StepTexts {
  // The key texts_of searches by. It stops at the first entry with the step, so a second entry for
  // the same step would never reach the page: add rows to the existing one.
  PipelineStep step;
  // Rows appear on the page in this order.
  std::vector<FailureText> texts;
};

// The link's target is the anchor of the heading "The causes after the colon", which
// troubleshooting_page writes as plain text. Whoever renames that heading has to change this link
// too; no check in this program compares the two.
constexpr std::string_view NETWORK_CAUSE =
    "the text after the colon says which (see [The causes after the "
    "colon](#the-causes-after-the-colon))";
// Shared by the rows where the file or its signature is not what the publisher signed or
// announced, so that the advice reads the same in each of them.
constexpr std::string_view DO_NOT_RETRY =
    "Do not retry and do not install the package by hand: tell the publisher, with the whole line.";
// From macOS 13 on, App Management may refuse the installer a change of the installed bundle:
// expected from Apple's rules, not yet seen on a Mac.
constexpr std::string_view APP_MANAGEMENT_CAUSE =
    "from macOS 13 on, App Management refusing the change (\"Operation not permitted\"): the "
    "installer is signed by another team than `Velmarion.app`, or was started from Terminal or a "
    "management agent (expected, not yet seen on a Mac)";
// Starts in lower case and ends with a full stop, while APP_MANAGEMENT_CAUSE ends without one. The
// rows rely on that: after the cause they add "." or go on with a comma or semicolon, after the
// action they begin a new sentence with a space. Where either text opens a cell, sentence() raises
// its first letter.
constexpr std::string_view APP_MANAGEMENT_ACTION =
    "allow the installer (or the program that started it, Terminal or the management agent) in "
    "System Settings › Privacy & Security › App Management, then retry.";
// `text` with its first letter in upper case, to begin a sentence.
std::string sentence(std::string_view text) {
  std::string capitalised(text);
  // The empty test comes first because there is no first letter to look at otherwise. Only ASCII a
  // to z is changed: "from macOS 13 on" becomes "From macOS 13 on" ('f' - 'a' + 'A' is 'F'), while
  // a text that begins with a backquote, a digit or a Chinese character comes back as it was,
  // since no byte of a multi-byte UTF-8 character lies in that range.
  if (!capitalised.empty() && capitalised[0] >= 'a' && capitalised[0] <= 'z') {
    capitalised[0] = static_cast<char>(capitalised[0] - 'a' + 'A');
  }
  return capitalised;
}
// The temporary folder's volume holds the package and the unpacked bundle at once.
constexpr std::string_view FREE_SPACE =
    "Free space on the temporary folder's volume, which is the home folder's: at least the "
    "manifest's `size` plus the unpacked `Velmarion.app` (the earlier copy in `~/Applications` "
    "already holds its space and stays until the new one is in place); then retry.";

// The source of both the page's step tables and the list of documented names, built anew at each
// call. A constant added to one of the headers that covers_every_text reads needs a row here or
// the check names it; a step of PIPELINE_STEPS without an entry here makes texts_of throw, and no
// page is made at all. A constant that is removed or renamed in its header stops this function
// from compiling.
std::vector<StepTexts> step_texts() {
  return {
      {PipelineStep::Client,
       {
           FAILURE(CLIENT_TEXT, "The HTTPS client could not be made.",
                   "The system libcurl could not be loaded or is unusable; out of memory; the "
                   "built-in root certificates could not be stored in the temporary folder.",
                   "Check that the temporary folder is writable and not full; restart the Mac. "
                   "If it persists, tell the publisher with the whole line."),
       }},
      {PipelineStep::Workspace,
       {
           FAILURE(WORKSPACE_TEXT, "The temporary folder for the download could not be created.",
                   "The temporary folder (`TMPDIR`) is full, read-only or does not exist.",
                   "Free space in the temporary folder, or start the installer with `TMPDIR` "
                   "pointing to a writable folder on the home folder's volume (on another "
                   "volume the installation fails later, at 无法安装 Velmarion)."),
       }},
      {PipelineStep::Lookup,
       {
           FAILURE(NO_VALID_RELEASE_TEXT,
                   "Neither release address gave a usable manifest; each address's reason follows.",
                   "Read the reasons: a bad manifest names one of the texts below; a network fault "
                   "names only the HTTP layer's outer text (for most faults \"error sending request "
                   "for url (…)\"), which does not say whether the name, the connection, the "
                   "proxy, TLS or the certificate failed. A release service without an API "
                   "(the publisher kept the placeholder address) adds a second, unresolvable "
                   "address's reason to every failed lookup.",
                   "Act on the reasons. For a network fault, find which: open the address in a "
                   "browser on that Mac (a name that does not resolve, a refused connection, a "
                   "certificate warning); check the Mac's date and time (a wrong clock fails "
                   "every certificate); check the proxy variables and any proxy or security "
                   "product that inspects TLS. When both say the same network fault, fix the "
                   "network first."),
           FAILURE(HTTPS_REQUIRED_TEXT, "A release address is not an `https://` address.",
                   "`VELMARION_INSTALLER_CHANNEL_URL` or `VELMARION_INSTALLER_API_URL` is set to a "
                   "plain `http://` or malformed address; with neither set, the installer's own "
                   "built-in address (an installer for users cannot have one: its build refuses "
                   "any address but `https://`, so this is a trial or a build that is not "
                   "self-contained).",
                   "Unset the variable or give an `https://` address; with neither set, get a "
                   "correctly built installer from the publisher."),
           FAILURE(DECODE_ERROR_TEXT,
                   "The answer is not a manifest: not strict JSON, a field missing or of the "
                   "wrong type, a key twice, or the body did not arrive whole in time.",
                   "The release service answered 200 with something else: an HTML error or "
                   "maintenance page, the wrong file at the manifest's path, text an editor "
                   "added (a byte order mark, a trailing comma), an extra key holding a number "
                   "out of range (such as `1e400`); or a body cut off or stalled. (Not a captive "
                   "portal: it cannot answer over TLS for the release host, so its page fails the "
                   "request itself, as a network fault.)",
                   "Open the address in a browser on that Mac: it must show the manifest's five "
                   "fields and nothing else. Tell the publisher, with the whole line."),
           FAILURE(VERSION_EMPTY_TEXT, "The manifest's `version` is empty or white space.",
                   "A publishing mistake.", "Tell the publisher."),
           FAILURE(URL_NOT_HTTPS_TEXT, "The manifest's package `url` is not an `https://` address.",
                   "A publishing mistake.", "Tell the publisher."),
           FAILURE(SIZE_INVALID_TEXT, "The manifest's `size` is 0 or above the package size limit.",
                   "A publishing mistake, or a package too large for this installer.",
                   "Tell the publisher."),
           FAILURE(SHA256_INVALID_TEXT, "The manifest's `sha256` is not 64 hexadecimal digits.",
                   "A publishing mistake.", "Tell the publisher."),
           FAILURE(SIGNATURE_EMPTY_TEXT, "The manifest's `signature` is empty or white space.",
                   "A publishing mistake: the release was not signed.", DO_NOT_RETRY),
       }},
      {PipelineStep::Download,
       {
           FAILURE(NO_RESPONSE_TEXT, "The package address gave no answer.", NETWORK_CAUSE,
                   "Check the network, the proxy variables and the Mac's date and time; retry."),
           FAILURE(STATUS_TEXT, "The package server answered with an error status (400 to 599).",
                   "404: the package is not (yet) where the manifest says; 5xx: the server is "
                   "failing.",
                   "Retry later; when it persists, tell the publisher with the whole line."),
           FAILURE(LENGTH_MISMATCH_TEXT,
                   "The server announced a length other than the manifest's `size`.",
                   "A package replaced without a new manifest; a proxy or cache serving an "
                   "old or altered file.",
                   "Retry once; if it stays, tell the publisher (and bypass a caching proxy)."),
           FAILURE(CREATE_TEXT, "The package file could not be created in the temporary folder.",
                   "The temporary folder is full or not writable.",
                   "Free space in the temporary folder, or point `TMPDIR` to a writable folder on "
                   "the home folder's volume."),
           FAILURE(READ_TEXT, "The download broke off.",
                   "A dropped or stalled connection; a proxy that cut the transfer.",
                   "Check the network and retry."),
           FAILURE(TOO_LARGE_TEXT, "More bytes arrived than the manifest's `size`.",
                   "An altered package, or a package replaced without a new manifest.",
                   DO_NOT_RETRY),
           FAILURE(WRITE_TEXT, "The package could not be written.",
                   "Disk full (\"No space left on device\"); an I/O error.",
                   FREE_SPACE),
           FAILURE(FLUSH_TEXT, "The package could not be made durable on disk.",
                   "Disk full; an I/O error of the disk.", "Free space; check the disk."),
           FAILURE(INCOMPLETE_TEXT, "Fewer bytes arrived than the manifest's `size`.",
                   "A connection cut without the server saying so.",
                   "Retry; if it stays, tell the publisher."),
       }},
      {PipelineStep::Verify,
       {
           FAILURE(RELEASE_KEY_INVALID_TEXT,
                   "The release key built into this installer is unusable.",
                   "The installer was built without a release key or with a malformed one.",
                   "This installer can never install anything: get a correctly built installer "
                   "from the publisher."),
           FAILURE(SIGNATURE_BASE64_INVALID_TEXT,
                   "The manifest's `signature` is not strict Base64.",
                   "A publishing mistake or "
                   "an altered manifest.",
                   DO_NOT_RETRY),
           FAILURE(SIGNATURE_ENCODING_INVALID_TEXT, "The signature file's text is not valid UTF-8.",
                   "A publishing mistake or "
                   "an altered manifest.",
                   DO_NOT_RETRY),
           FAILURE(SIGNATURE_FORMAT_INVALID_TEXT, "The signature is not a minisign signature file.",
                   "A key file or other text in its place, or an altered manifest.", DO_NOT_RETRY),
           FAILURE(SIGNATURE_START_FAILED_TEXT,
                   "The signature check could not begin. The cause says why: \"signature key id "
                   "does not match the public key (… is not …)\" or \"legacy signatures are not "
                   "accepted\"; rarely the digests could not start.",
                   "A release signed with another key than the one built into this installer "
                   "(a wrong key, or a new key this installer does not know); a legacy "
                   "(`minisign -l`) signature; out of memory.",
                   "Do not retry: tell the publisher, with the whole line (it names both key "
                   "ids)."),
           FAILURE(SHA256_MISMATCH_TEXT, "The package's SHA-256 is not the manifest's.",
                   "The package was changed on the way or on the server (a tampered or "
                   "corrupted file), or replaced without a new manifest.",
                   DO_NOT_RETRY),
           FAILURE(SIGNATURE_MISMATCH_TEXT,
                   "The signature does not verify with this installer's release key.",
                   "A tampered package or trusted comment.", DO_NOT_RETRY),
       }},
      {PipelineStep::Unpack,
       {
           FAILURE(EXTRACTION_DIR_NOT_CREATED_TEXT,
                   "The folder to unpack into could not be created.",
                   "The temporary folder is full or not writable.", "Free space; retry."),
           FAILURE(TAR_NOT_RUN_TEXT, "`/usr/bin/tar` could not be started.",
                   "A damaged system; process limits reached.",
                   "Restart the Mac and retry; check `/usr/bin/tar` exists."),
           FAILURE(TAR_FAILED_TEXT, "`tar` could not unpack the package.",
                   "Disk full while unpacking; a signed but broken archive. The line does not "
                   "say which: `tar`'s own reason goes to the installer's standard error.",
                   "Start the installer from Terminal (see [What the user sees](#what-the-user-"
                   "sees)) and read the lines that begin with `tar:` just before the failure "
                   "line: one that names no space left means free space (as for 无法写入安装包), "
                   "one about the archive (truncated, not gzip) a broken package: tell the "
                   "publisher."),
       }},
      {PipelineStep::Bundle,
       {
           FAILURE(BUNDLE_MISSING_TEXT,
                   "The package holds no `Velmarion.app` with its program at its top.",
                   "A publishing mistake (signed, so not tampered).", "Tell the publisher."),
           FAILURE(IDENTIFIER_UNREADABLE_TEXT,
                   "The application's identifier could not be read with `/usr/bin/plutil`.",
                   "A missing or broken `Info.plist` in the package; `plutil` missing.",
                   "Tell the publisher."),
           FAILURE(IDENTIFIER_WRONG_TEXT,
                   "The application in the package is not Velmarion (another identifier).",
                   "A publishing mistake.", "Tell the publisher."),
       }},
      {PipelineStep::Place,
       {
           FAILURE(NO_HOME_TEXT, "The user's home folder is unknown.",
                   "`HOME` is unset or empty (a broken login or launch environment).",
                   "Start the installer from a normal login session."),
           FAILURE(
               APPLICATIONS_NOT_CREATED_TEXT, "`~/Applications` could not be created.",
               "The home folder is read-only, full, or managed so.",
               "Create `~/Applications` by hand or free space; check the home folder's rights."),
           FAILURE(APP_RUNNING_TEXT,
                   "Velmarion is open: the installer does not replace an application that runs, and "
                   "left the installed copy as it was.",
                   "Velmarion (or a helper program inside its bundle) still runs, perhaps in the "
                   "background or for another login session of the same user.",
                   "Quit Velmarion (Velmarion › Quit, or Force Quit if it does not respond), then "
                   "press \"重新尝试\"; quit it before starting the installer next time."),
           FAILURE(OLD_BACKUP_NOT_REMOVED_TEXT,
                   "A backup left by an earlier run, `~/Applications/.Velmarion.app.previous`, "
                   "could not be removed. When `~/Applications/Velmarion.app` is missing, that "
                   "backup is the only earlier copy: a cut-off installation could not put it "
                   "back.",
                   sentence(APP_MANAGEMENT_CAUSE) +
                       ", which leaves the backup half removed, so that every later run stops "
                       "here (the cause names the path that could not be removed); files in the "
                       "backup the user may not delete (owned by another user or locked).",
                   "If `~/Applications/Velmarion.app` is missing, first move the backup back: "
                   "`mv ~/Applications/.Velmarion.app.previous ~/Applications/Velmarion.app`, "
                   "then retry. If it is there, " +
                       std::string(APP_MANAGEMENT_ACTION) +
                       " If it still stops here, remove the backup by hand (see [Removing it by "
                       "hand](#removing-it-by-hand)) and retry."),
           FAILURE(EXISTING_NOT_BACKED_UP_TEXT, "The installed Velmarion could not be moved aside.",
                   "`~/Applications` is read-only (\"Read-only file system\") or not the user's; "
                   "another installer runs at the same time; " +
                       std::string(APP_MANAGEMENT_CAUSE) + ".",
                   sentence(APP_MANAGEMENT_ACTION) +
                       " Otherwise make `~/Applications` writable for the user, or let one "
                       "installer finish, then retry."),
           FAILURE(NOT_INSTALLED_TEXT,
                   "The new bundle could not be made durable on disk, moved into place, or, "
                   "on a first installation, written out to the disk once there.",
                   "\"Cross-device link\": the temporary folder is on another volume than the "
                   "home folder (a `TMPDIR` pointed elsewhere), and the bundle is moved only by "
                   "a rename; the same as above, and the earlier copy is put back; or the disk "
                   "failed to write (an input/output error, a drive removed, a full disk): "
                   "before the move the earlier copy stays as it was; after a first "
                   "installation's move the new copy is taken out of `~/Applications` again, so "
                   "that no Velmarion is at the target (after an upgrade the same failure reads "
                   "\"" + std::string(BACKUP_NOT_REMOVED_TEXT) + "\").",
                   "Cross-device link: start the installer with `TMPDIR` unset or pointing to a "
                   "folder on the home folder's volume. A write error: free space and check the "
                   "disk first (Disk Utility's First Aid); the retry installs again. Otherwise "
                   "as above; then retry."),
           FAILURE(BACKUP_NOT_REMOVED_TEXT,
                   "The new Velmarion is installed, but the backup of the earlier one could not "
                   "be removed, or a folder could not be written out to the disk after the "
                   "renames.",
                   sentence(APP_MANAGEMENT_CAUSE) +
                       "; files in the backup the user may not delete; an input/output error "
                       "flushing a folder after the renames (the unpacking folder, or after an "
                       "upgrade `~/Applications` itself): the new copy is at the target, not "
                       "known to survive a power cut, and the earlier one stays as the backup.",
                   "Velmarion is usable. App Management: " + std::string(APP_MANAGEMENT_ACTION) +
                       " A disk error: check the disk first (Disk Utility's First Aid); the retry "
                       "installs again and removes the backup. Otherwise remove "
                       "`~/Applications/.Velmarion.app.previous` by hand."),
       }},
      {PipelineStep::Launch,
       {
           FAILURE(LAUNCH_NOT_RUN_TEXT, "`/usr/bin/open` could not be started.",
                   "A damaged system; process limits reached.",
                   "Velmarion is installed: open it from `~/Applications`."),
           FAILURE(LAUNCH_FAILED_TEXT, "Velmarion is installed, but opening it failed.",
                   "The system refused to open it (Gatekeeper, a managed-Mac policy).",
                   "Open it from `~/Applications`; its own message says more."),
       }},
  };
}

// What the page says at the head of each section of the step table, before its texts.
std::string_view introduction(std::string_view section) {
  // The keys have to equal the section titles of PIPELINE_STEPS byte for byte. The map lives only
  // for the call, but its values are views of string literals, which last as long as the program,
  // so the returned view stays valid.
  const std::map<std::string_view, std::string_view> introductions = {
      {"Preparing", "Before anything is asked of the network."},
      {"Looking up the release",
       "The installer asks the channel address, then the API address, and keeps the first "
       "answer that passes every check. When neither does, the line is the heading below "
       "followed by each address with its own reason, the two joined by \"；\"."},
      {"Downloading the package",
       "The package is fetched from the manifest's `url` into the temporary folder, its bytes "
       "counted against the manifest's `size` while they arrive."},
      {"Verifying the package",
       "The signature and the release key are read as soon as the package server answers, "
       "before the download starts; the SHA-256 digest and the signature decide once the file "
       "is on disk. Most failures here mean the file is not the one the publisher signed."},
      {"Unpacking and checking the bundle",
       "The verified package is unpacked with the system's `tar` and the application inside is "
       "checked."},
      {"Placing the application",
       "The new bundle replaces `~/Applications/Velmarion.app` by renames, with the earlier copy "
       "kept as `~/Applications/.Velmarion.app.previous` until the new one is in place."},
      {"Starting the application", "The installed bundle is opened with `/usr/bin/open`."},
  };
  const auto found = introductions.find(section);
  // A section that is new or renamed in the pipeline's table ends the run with its name in the
  // message, rather than giving a page with a bare heading. An introduction whose section is gone
  // is not noticed: it is simply never asked for.
  if (found == introductions.end()) {
    throw std::runtime_error("no introduction for the section " + std::string(section));
  }
  return found->second;
}

// The texts the page lists for `step`.
const std::vector<FailureText>& texts_of(const std::vector<StepTexts>& all, PipelineStep step) {
  for (const StepTexts& texts : all) {
    // Returns a reference into ALL, not a copy, so the caller must keep that vector alive while it
    // uses the result.
    if (texts.step == step) return texts.texts;
  }
  // Reached when the pipeline has gained a step that step_texts() does not describe. The exception
  // goes up to main, which prints it and ends with 1, in --write as in --check, before either page
  // is written.
  throw std::runtime_error("no failure texts for the step " +
                           std::string(step_entry(step).name));
}

// The sections of the step table, each once, in the order of their first step.
std::vector<std::string_view> sections() {
  // A vector with a search, not a std::set, because a set would sort the titles and lose the order
  // in which the steps run. Several steps may share one title; the title is then kept from the
  // first of them and its page section lists the texts of all.
  std::vector<std::string_view> titles;
  for (const StepEntry& entry : PIPELINE_STEPS) {
    if (std::find(titles.begin(), titles.end(), entry.section) == titles.end()) {
      titles.push_back(entry.section);
    }
  }
  return titles;
}

// The HTTP layer's words, beneath a step's text.
struct Cause {
  // The name of a constant or of a function in the HTTP texts, as the header spells it. It is for
  // covers_every_text only; the page prints the other two fields.
  std::string_view name;
  // Owned, unlike FailureText's text, because many of these are made on the spot by calling a
  // function with sample arguments.
  std::string text;
  std::string meaning;
};
// The name and the text are separate arguments here, unlike in FAILURE, because NAME may be a
// function such as no_response_within, whose text exists only once it is called. Nothing ties the
// two together, so a new row has to call or quote the very thing it names.
#define CAUSE(NAME, TEXT, MEANING) \
  Cause { #NAME, TEXT, MEANING }

// One row for each constant and each text-making function of the HTTP texts. Making the texts
// through those functions keeps the wording around the address, the status or the time the same as
// in the code. covers_every_text fails when the header gains one that has no row here.
std::vector<Cause> http_causes() {
  using std::chrono::milliseconds;
  // Stands for any address; the sentence the page puts above this table explains the "…" to the
  // reader.
  const std::string url = "https://…";
  return {
      CAUSE(BUILDER_ERROR, std::string(BUILDER_ERROR),
            "the address itself is unusable (malformed), or libcurl gave no transfer"),
      CAUSE(SENDING_REQUEST_ERROR, for_url(SENDING_REQUEST_ERROR, url),
            "no answer: name resolution, connection, proxy, TLS or certificate failed, or no "
            "response head came within the time limit"),
      CAUSE(FOLLOWING_REDIRECT_ERROR, for_url(FOLLOWING_REDIRECT_ERROR, url),
            "more than " + std::to_string(MAX_REDIRECTS) +
                " redirects, or a redirect to an address that is not HTTPS"),
      CAUSE(READING_BODY_ERROR, std::string(READING_BODY_ERROR),
            "the body stopped: connection cut, or no data within the time limit"),
      CAUSE(BODY_CUT_OFF, std::string(BODY_CUT_OFF), "the connection ended early"),
      CAUSE(NO_TRANSFER, std::string(NO_TRANSFER), "libcurl could not start a transfer (memory)"),
      CAUSE(NO_TRANSFER_MACHINERY, std::string(NO_TRANSFER_MACHINERY),
            "libcurl could not be set up (memory, a broken libcurl)"),
      CAUSE(ROOTS_NOT_STORED, std::string(ROOTS_NOT_STORED),
            "the built-in root certificates could not be written to the temporary folder"),
      CAUSE(http_status_error, for_url(http_status_error(404, "Not Found"), url),
            "the server answered with an error status; 4xx: the address is wrong or not yet "
            "published, 5xx: the server fails"),
      CAUSE(no_response_within, no_response_within(milliseconds(CLIENT_TIME_LIMIT)),
            "no response head within the request limit"),
      CAUSE(no_data_received_for, no_data_received_for(milliseconds(CLIENT_TIME_LIMIT)),
            "the body stalled for the whole request limit"),
      CAUSE(redirect_refused, redirect_refused("http://…"),
            "a redirect away from HTTPS, never followed"),
  };
}

// libcurl's results, in the client's own words.
struct CurlCause {
  // Has to be spelled as in the case labels of src/net/curl_texts.cpp, from which
  // covers_every_text reads the names to look for.
  std::string_view name;
  // Given to describe_curl_result when the page is written, so the table shows the client's
  // wording and not the text of whichever libcurl this tool is linked with.
  CURLcode code;
  // The only part of a row written by hand: what usually lies behind the result, for an
  // administrator.
  std::string hint;
};
// #CODE takes the argument as written, before any macro in it is expanded, so the recorded name is
// the one in the list even if curl's header defines that name as an alias for another.
#define CURL_CAUSE(CODE, HINT) \
  CurlCause { #CODE, CODE, std::string(HINT) }

// Needs a row for each CURLE_ case label in src/net/curl_texts.cpp. The comparison goes one way
// only: a label without a row fails the check, a row without a label does not. The hint for
// CURLE_WRITE_ERROR quotes TOO_LARGE_TEXT through the constant, so it follows a change of that
// text.
std::vector<CurlCause> curl_causes() {
  return {
      CURL_CAUSE(CURLE_UNSUPPORTED_PROTOCOL, "an address with a scheme other than HTTPS"),
      CURL_CAUSE(CURLE_URL_MALFORMAT, "a mistyped release address"),
      CURL_CAUSE(CURLE_NOT_BUILT_IN, "the system libcurl lacks a feature; update macOS"),
      CURL_CAUSE(CURLE_COULDNT_RESOLVE_PROXY,
                 "the proxy named in `https_proxy`/`all_proxy` is unknown"),
      CURL_CAUSE(CURLE_COULDNT_RESOLVE_HOST, "no DNS, no network, or a mistyped host"),
      CURL_CAUSE(CURLE_COULDNT_CONNECT, "a firewall, a server down, or a proxy needed and not set"),
      CURL_CAUSE(CURLE_WEIRD_SERVER_REPLY, "something that is not a web server answers there"),
      CURL_CAUSE(CURLE_HTTP2, "a broken HTTP/2 server or middlebox"),
      CURL_CAUSE(CURLE_PARTIAL_FILE, "the connection was cut"),
      CURL_CAUSE(CURLE_WRITE_ERROR,
                 "the installer stopped the transfer at an answer it could not use; an unreadable "
                 "response head and a refused redirect say so in their own words, and extra bytes "
                 "fail as " + std::string(TOO_LARGE_TEXT) +
                     ", so this alone is not expected: tell the publisher, with the whole line"),
      CURL_CAUSE(CURLE_OUT_OF_MEMORY, "the Mac ran out of memory"),
      CURL_CAUSE(CURLE_OPERATION_TIMEDOUT,
                 "no connection within the connect limit: network or firewall"),
      CURL_CAUSE(CURLE_ABORTED_BY_CALLBACK,
                 "libcurl ended the transfer by itself: the installer sets no callback that aborts "
                 "one, and a stalled transfer ends in the time-limit texts above; not expected: "
                 "retry, and tell the publisher, with the whole line, when it stays"),
      CURL_CAUSE(CURLE_TOO_MANY_REDIRECTS, "a redirect loop on the server"),
      CURL_CAUSE(CURLE_GOT_NOTHING, "a server or proxy that drops the request"),
      CURL_CAUSE(CURLE_SEND_ERROR, "the connection broke"),
      CURL_CAUSE(CURLE_RECV_ERROR, "the connection broke"),
      CURL_CAUSE(CURLE_SSL_CONNECT_ERROR,
                 "a TLS-intercepting proxy or firewall, or a broken server"),
      CURL_CAUSE(CURLE_SSL_CIPHER, "an outdated server or intercepting proxy"),
      CURL_CAUSE(CURLE_PEER_FAILED_VERIFICATION,
                 "a wrong Mac clock, a TLS-intercepting proxy (its own root is not trusted: the "
                 "installer trusts only its built-in roots), or a wrong certificate on the server"),
      CURL_CAUSE(CURLE_BAD_CONTENT_ENCODING, "a proxy or server that mangles the body"),
      CURL_CAUSE(CURLE_SSL_CACERT_BADFILE, "the temporary folder is unusable"),
      CURL_CAUSE(CURLE_SSL_SHUTDOWN_FAILED, "a connection cut at its end"),
      CURL_CAUSE(CURLE_SSL_ISSUER_ERROR, "as for an unaccepted certificate"),
      CURL_CAUSE(CURLE_SSL_INVALIDCERTSTATUS,
                 "a revoked or unverifiable certificate on the server"),
      CURL_CAUSE(CURLE_HTTP2_STREAM, "a broken HTTP/2 server or middlebox"),
      CURL_CAUSE(CURLE_PROXY, "the proxy refused: its address, port or rules"),
  };
}

// FROM must not be empty: an empty string is found at every position, and the loop would not end.
// A text without FROM comes back unchanged, and an empty TO deletes each occurrence, which is how
// the page drops "{}。" and the newlines of the log's heading.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a TO that itself contains FROM is not replaced
  // again. With "a{}b", "{}" and "x{}", the match at 1 gives "ax{}b" and the search resumes at 1 +
  // 3 = 4, on the "b", and ends.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Fills the "{}" of the screen's own template, so the sample line on the page has the punctuation
// and closing sentence of the failed window.
std::string failed_line(std::string_view message) {
  return replace_all(std::string(screen::FAILED_EXPLANATION), "{}", message);
}

// Characters, not bytes: a Chinese character counts one.
std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  // In UTF-8 every byte of a character after its first has the form 10xxxxxx, which the mask 0xC0
  // reduces to 0x80; only the other bytes add one. For 中 (E4 B8 AD) the masked bytes are C0, 80
  // and 80, so the count is 1. What is counted are code points, not columns: a Chinese character
  // is drawn wider than a Latin one but counts the same.
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// Paragraphs wrapped at spaces to PAGE_WIDTH characters, so the page reads well as text too;
// headings, table rows, list items and code blocks stay as they are.
constexpr std::size_t PAGE_WIDTH = 100;
// Works line by line, since the page's text is written with each paragraph as one long line. Every
// line is ended with a newline again, a last one that had none included.
std::string wrap_paragraphs(const std::string& page) {
  std::istringstream lines(page);
  std::string wrapped;
  // True between an opening and a closing fence. Each line that starts with three backquotes flips
  // it, so fences have to come in pairs, or the rest of the page would be treated as code and left
  // unwrapped.
  bool in_code = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("```")) in_code = !in_code;
    // Lines that a break would damage are left out: a table row cut in two ends its table, a
    // broken heading loses its second half, and commands in a code block are meant to be copied. A
    // closing fence has already set in_code to false at this point and is kept whole by the test
    // for a leading backquote. That test also leaves alone a paragraph that opens with inline
    // code.
    const bool prose = !in_code && !line.empty() && line[0] != '#' && line[0] != '|' &&
                       line[0] != '`' && !line.starts_with("- ");
    // A line that fits is copied with its spacing untouched. Only longer prose is taken apart into
    // words, and there a run of spaces shrinks to one.
    if (!prose || character_count(line) <= PAGE_WIDTH) {
      wrapped += line + "\n";
      continue;
    }
    std::string current;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      // The 1 is the space that would join the word to the line. A line of 60 characters takes a
      // word of 39 (60 + 1 + 39 = 100), while one of 40 would make 101 and starts the next line.
      // The test for an empty line lets a word longer than PAGE_WIDTH, such as a long link target,
      // stand on a line of its own without a blank line before it, which would split the
      // paragraph.
      if (!current.empty() && character_count(current) + 1 + character_count(word) > PAGE_WIDTH) {
        wrapped += current + "\n";
        current.clear();
      }
      // The space goes between words only, so no line begins or ends with one.
      current += (current.empty() ? "" : " ") + word;
    }
    // The loop writes a line only when the next word does not fit, so the last words of the
    // paragraph are still waiting here.
    wrapped += current + "\n";
  }
  return wrapped;
}

// Builds the whole page in memory from constants, the two cause tables and the step table, and
// reads nothing from the disk. That makes the result the same in both modes, so --check can
// compare it with the file byte for byte. Headings written here are the targets of links in the
// tables above and in docs/publishing.md; a renamed heading needs its links changed.
std::string troubleshooting_page() {
  std::ostringstream out;
  // The sample line and the closing sentence both come from screen::FAILED_EXPLANATION. The
  // closing sentence is what remains after "{}。" is taken out, so this relies on the template
  // having the message followed directly by that full stop; with other punctuation the placeholder
  // would show up on the page.
  out << "# Troubleshooting\n\n"
         "For administrators whom a user's failed installation sends here. This page is "
         "generated from the installer's own texts (`build/doc_pages --write .`; a test fails "
         "when it differs): every failure text on it is exactly the installer's.\n\n"
         "## What the user sees\n\n"
         "A failed installation shows the title \""
      << screen::FAILED_TITLE
      << "\" and one line:\n\n"
         "```text\n"
      << failed_line("<message>")
      << "\n```\n\n"
         "The screen ends every failure with \""
      << replace_all(std::string(screen::FAILED_EXPLANATION), "{}。", "")
      << "\" (check the network and try again, or contact your administrator), whatever the "
         "cause; where this page says not to retry, the page wins.\n\n"
         "The message starts with the text of the step that failed (the tables below); after "
         "\": \" comes its cause, outermost first: the HTTP layer's description, libcurl's result, "
         "or the operating system's error (\"No space left on device\"). To copy it, press "
         "Command+C in the failed window: it copies the message (the line without the closing "
         "sentence); where the line was shortened on screen, holding the pointer over it shows "
         "it whole in a tooltip. The same message goes to standard error as one line, `"
      << FAILURE_LINE_PREFIX
      << "<message>`, with what the system's tools said before it (`tar`'s reason): for those, "
         "start the installer from Terminal (`\"/Volumes/Velmarion 安装器/Velmarion "
         "安装器.app/Contents/MacOS/"
         "velmarion-installer\"`, or wherever the bundle is). \""
      << screen::RETRY_LABEL << "\" starts a new attempt with the same addresses; \""
      << screen::QUIT_LABEL << "\" ends the installer. An empty message shows \""
      << screen::UNKNOWN_FAILURE
      << "\" instead.\n\n"
         "No failure leaves a half-installed application: `~/Applications/Velmarion.app` is the "
         "earlier copy (or absent), or, for a failure after the placement, the new one, whole; "
         "the attempt's temporary folder is removed.\n\n"
         "## The failure lines, step by step\n";
  // Kept in a named variable because texts_of returns a reference into it, which the loop below
  // walks through. Passing step_texts() directly would leave that reference pointing into a
  // temporary already destroyed when the loop starts.
  const std::vector<StepTexts> all_texts = step_texts();
  for (const std::string_view section : sections()) {
    // The blank line before the table and the dashes straight under its header row are what make
    // Markdown read these lines as a table; the rows written below must follow without a gap.
    out << "\n### " << section << "\n\n"
        << introduction(section) << "\n\n"
        << "| The line begins with | What it means | Likely causes | What to do |\n"
           "|---|---|---|---|\n";
    // Goes through the whole pipeline table again for each section, so the steps of one section
    // need not stand next to each other, and their rows keep the order in which the steps run.
    for (const StepEntry& entry : PIPELINE_STEPS) {
      if (entry.section != section) continue;
      for (const FailureText& text : texts_of(all_texts, entry.step)) {
        // The texts go into the row as they are, without escaping. A vertical bar or a line break
        // in a constant or in one of the cells would shift the columns or end the table.
        out << "| " << text.text << " | " << text.meaning << " | " << text.causes << " | "
            << text.action << " |\n";
      }
    }
  }
  // Puts a two-address failure together from the same constants and for_url form that the tables
  // use, so the example follows a change of wording. Nothing is written between
  // NO_VALID_RELEASE_TEXT and the first address: that constant has to bring its own punctuation.
  // This example is also the place where ATTEMPT_SEPARATOR_TEXT is shown, which is why
  // covers_every_text may count it as documented.
  out << "\nA lookup failure reads, for example, `" << NO_VALID_RELEASE_TEXT
      << "https://download…/darwin-x86_64.json: "
      << for_url(SENDING_REQUEST_ERROR, "https://download…/darwin-x86_64.json")
      << ATTEMPT_SEPARATOR_TEXT << "https://api…: " << URL_NOT_HTTPS_TEXT << "`.\n";

  out << "\n## The causes after the colon\n\n"
         "The HTTP layer's descriptions (\"…\" is the address asked; the time limits are the "
         "installer's own):\n\n"
         "| Text | What it means |\n|---|---|\n";
  // Prints the text and its meaning; the row's name stays out, as it means nothing to an
  // administrator.
  for (const Cause& cause : http_causes()) {
    out << "| " << cause.text << " | " << cause.meaning << " |\n";
  }
  out << "\nBeneath those, libcurl's result in the installer's words (the same on every macOS):\n\n"
         "| Text | Usually |\n|---|---|\n";
  for (const CurlCause& cause : curl_causes()) {
    // Asks the client for the wording at this moment, so a changed text in describe_curl_result
    // makes the stored page differ and the check fail.
    out << "| " << describe_curl_result(cause.code) << " | " << cause.hint << " |\n";
  }
  // From here to the end much of the page is prose kept by hand. The check sees that the file
  // equals this text, not that the text is still right, so a change in how the installer handles
  // proxies, root certificates or system errors has to be carried into these paragraphs.
  out << "\nAn operating-system error is the system's own text, in English: \"No space left on "
         "device\" (free space), \"Read-only file system\" or \"Permission denied\" (the folder is "
         "not writable for the user), \"No such file or directory\" (a tool or folder is "
         "missing).\n"
         "\n"
         "What to check for a network cause, in this order: the network itself (a browser on the "
         "same Mac); a captive portal; the proxy variables (below); the Mac's date and time (a "
         "wrong clock makes every certificate fail); a proxy or security product that intercepts "
         "TLS (the installer trusts only the root certificates built into it, never the "
         "system's keychain, so an intercepting proxy always fails: let the release addresses "
         "through uninspected).\n"
         "\n"
         "A tampered or unsigned package (any text of [Verifying the "
         "package](#verifying-the-package) but the release key's, or more bytes than the "
         "manifest's `size`) is never installed. Do not retry it "
         "from another network, and do not install it by hand: tell the publisher.\n";

  // The reasons of a failed start are not steps of the pipeline, so their rows are written out
  // here instead of coming from step_texts(). A new reason needs a row in this table and its name
  // in the hand-kept list of covers_every_text. The heading's newlines are removed so that it can
  // be quoted inside a sentence.
  out << "\n## The start-up log\n\n"
         "When the window itself cannot start (no display, or no usable OpenGL), the installer "
         "writes `"
      << STARTUP_LOG_NAME
      << "` in the user's temporary folder and the same text to standard error, then ends. "
         "The temporary folder is `$TMPDIR` (on a Mac the user's own folder under "
         "`/var/folders`: `open \"$TMPDIR\"` shows it in the Finder); when `TMPDIR` is unset "
         "or empty, the system's per-user temporary folder on a Mac and `/tmp` elsewhere. The log "
         "starts with \""
      << replace_all(std::string(STARTUP_FAILURE_HEADING_TEXT), "\n", "")
      << "\" and the reason. It is written only then: an installation that fails in the window "
         "leaves no file, only its standard error line; there is no other log. Each start-up "
         "failure replaces the file.\n\n"
         "The reason is one of these, followed by what the window system said where it said "
         "anything:\n\n"
         "| Reason | What it means | What to do |\n|---|---|---|\n"
      << "| " << WINDOW_SYSTEM_FAILED_TEXT
      << " | The window system could not be started: no display to draw on. | Start the "
         "installer from a logged-in desktop session, not over a plain remote shell. |\n"
      << "| " << WINDOW_NOT_CREATED_TEXT
      << " | The window could not be made: no OpenGL 3.2 context was given. | Update the "
         "graphics driver, or start it on the Mac itself rather than in a remote or virtual "
         "display without OpenGL. |\n"
      << "| " << WINDOW_INPUT_FAILED_TEXT
      << " | The window's keyboard and mouse could not be connected. | Start it again; if it "
         "stays, restart the session. |\n"
      << "| " << RENDERER_FAILED_TEXT
      << " | The drawing of the window could not be set up on the graphics driver. | As for the "
         "window that could not be made. |\n";

  // The variable names are plain text here, not constants shared with the code that reads them, so
  // a renamed or added variable has to be entered by hand.
  out << "\n## Environment variables\n\n"
         "The installer reads no configuration file. These variables change what it does:\n\n"
         "| Variable | Effect |\n|---|---|\n"
         "| `VELMARION_INSTALLER_CHANNEL_URL` | replaces the built-in release channel address "
         "(`https://` only, or `http://127.0.0.1:…`); read at the start of every attempt, a retry "
         "included |\n"
         "| `VELMARION_INSTALLER_API_URL` | replaces the built-in release API address, the same "
         "way |\n"
         "| `VELMARION_INSTALLER_PREVIEW` | set (to anything): shows the window at half a download "
         "and does nothing else, no network, no installation |\n"
         "| `HOME` | the home folder: the application goes to `$HOME/Applications` |\n"
         "| `TMPDIR` | the temporary folder: the download, the unpacking and the start-up log |\n"
         "| `https_proxy` / `HTTPS_PROXY`, `all_proxy` / `ALL_PROXY`, `no_proxy` / `NO_PROXY` | "
         "the proxy for HTTPS requests and the hosts that bypass it, as libcurl reads them "
         "(`http_proxy` is not used: every request is HTTPS). The system's proxy settings "
         "(System Settings) are not read |\n";

  // The prefixes and the log's name come from the code's constants, so the commands keep matching
  // what the installer creates. In the two folder commands the quotes close before the prefix and
  // the star: the quoted part protects a TMPDIR with spaces, and the star must stay outside quotes
  // or the shell would not expand it. The log has one fixed name, so its path is quoted whole.
  out << "\n## Removing it by hand\n\n"
         "The installer keeps nothing outside these places:\n\n"
         "```sh\n"
         "rm -rf ~/Applications/Velmarion.app            # the installed application\n"
         "rm -rf ~/Applications/.Velmarion.app.previous  # a backup left by an interrupted run\n"
         "rm -rf \"${TMPDIR:-/tmp}\"/"
      << WORKSPACE_PREFIX
      << "*  # temporary folders of killed runs\n"
         "rm -rf \"${TMPDIR:-/tmp}\"/"
      << PRIVATE_ROOTS_PREFIX
      << "*      # private root folders of killed runs\n"
         "rm -f \"${TMPDIR:-/tmp}/"
      << STARTUP_LOG_NAME
      << "\"\n"
         "```\n\n"
         "A backup exists only while an installation runs, or after one was cut off (power "
         "loss, a kill): the next installation puts it back or removes it by itself. If "
         "`Velmarion.app` is missing and the backup is there, the earlier copy is whole: move it "
         "back with `mv ~/Applications/.Velmarion.app.previous ~/Applications/Velmarion.app`. "
         "The installer itself (`Velmarion 安装器.app`) is removed by dragging it to the Trash.\n";

  // Each question is one long line starting with "- ", which wrap_paragraphs leaves alone. The
  // titles in the closing table come from the screen's constants but their English is written
  // here, so a title that changes its meaning needs a new translation beside it.
  out << "\n## Questions administrators ask\n\n"
         "- **Does it need administrator rights?** No. It runs with the user's rights, asks for no "
         "password and writes only in the user's home folder and temporary folder.\n"
         "- **Where does Velmarion go?** Into `~/Applications/Velmarion.app` of the user who ran "
         "it, not `/Applications`, wherever the installer itself runs from; each user installs "
         "their own copy.\n"
         "- **Is there a silent mode?** No. It always shows its window and needs a logged-in "
         "desktop session; it takes no command-line options, and the variables above only change "
         "the addresses and the folders.\n"
         "- **Does it update Velmarion later?** No. It installs the newest release once and ends; "
         "nothing of it stays running or scheduled. Run again, it installs the newest release "
         "again over the installed copy.\n"
         "- **Which hosts and port must the network allow?** TCP port 443 (HTTPS) to the channel's "
         "host and the API's host (built into the installer: the publisher names them, and "
         "`velmarion-release check` prints them), to the host of the manifest's `url`, and to any "
         "host a redirect of those leads to. No TLS inspection: the installer trusts only the "
         "root certificates built into it, so a proxy that inspects TLS fails every request; a "
         "proxy that only forwards (CONNECT, named by the variables above) works.\n"
         "- **Which version is this installer?** The User-Agent the release service logs, `"
      << USER_AGENT
      << "`, or the bundle's `CFBundleShortVersionString`: `plutil -extract "
         "CFBundleShortVersionString raw \"/Volumes/Velmarion 安装器/Velmarion "
         "安装器.app/Contents/Info.plist\"`.\n"
         "- **Apple silicon?** The installer and the release it fetches are x86-64 programs: on an "
         "Apple silicon Mac they run under Rosetta 2 (macOS offers to install it at the first "
         "start). Apple has said that macOS 26.4 warns about such apps and that macOS 28 removes "
         "Rosetta for general apps; there they will not run.\n"
         "- **What do the stage titles say?**\n\n"
         "| Title | In English |\n|---|---|\n"
      << "| " << screen::PREPARING_TITLE << " | Preparing the installation |\n"
      << "| " << screen::DOWNLOADING_TITLE << " | Downloading Velmarion |\n"
      << "| " << screen::VERIFYING_TITLE << " | Verifying the package |\n"
      << "| " << screen::INSTALLING_TITLE << " | Installing Velmarion |\n"
      << "| " << screen::LAUNCHING_TITLE << " | Installation almost complete (Velmarion is "
      << "starting) |\n"
      << "| " << screen::FINISHED_TITLE << " | Installation complete |\n"
      << "| " << screen::FAILED_TITLE << " | Installation not completed |\n";
  // Wrapping comes last because only now are the lengths of the inserted constants known. As both
  // modes get the page from here, the stored file and the text it is compared with are wrapped
  // alike.
  return wrap_paragraphs(out.str());
}

std::string limits_table() {
  std::ostringstream out;
  // A stream of its own for the size in GiB, so that the fixed notation and the precision set on
  // it do not stay in force for the rest of the table.
  std::ostringstream gib_text;
  // Bytes divided by 1024 three times over, with two decimals: 1610612736 bytes would read 1.50.
  // The figure is rounded for the reader; the exact number of bytes stands in front of it in the
  // row.
  gib_text << std::fixed << std::setprecision(2)
           << static_cast<double>(MAX_PACKAGE_SIZE) / (1024.0 * 1024.0 * 1024.0);
  // count() gives a bare number and the " s" is plain text, so both time limits have to be held in
  // seconds for the rows to be true. PROGRESS_STEP / 1024 is a whole-number division: a step of
  // 1536 bytes would be shown as 1 KiB, so the step should stay a multiple of 1024.
  out << "| Limit | Value |\n|---|---|\n"
      << "| package size (`size`) | 1 to " << MAX_PACKAGE_SIZE << " bytes (" << gib_text.str()
      << " GiB); the body must be exactly `size` bytes |\n"
      << "| connecting | " << CONNECT_TIME_LIMIT.count() << " s per connection |\n"
      << "| waiting for a response head; the whole manifest body; each read of the package body | "
      << CLIENT_TIME_LIMIT.count()
      << " s each (a slow but steady download is never cut off: there is no limit on the whole "
         "download) |\n"
      << "| redirects | at most " << MAX_REDIRECTS
      << ", each only to an `https://` address (or between `http://127.0.0.1:…` addresses) |\n"
      << "| User-Agent | `" << USER_AGENT << "` (the installer's version) |\n"
      << "| release addresses | the channel's `<channel>/" << RELEASE_TARGET << "-" << RELEASE_ARCH
      << ".json`, then the API's `<api>/v1/desktop/installer/latest?target=" << RELEASE_TARGET
      << "&arch=" << RELEASE_ARCH << "&channel=stable` |\n"
      << "| progress | reported every " << PROGRESS_STEP / 1024 << " KiB |\n";
  // Begins with the header row and ends with a newline, so replace_block can set it between its
  // marks without adding anything.
  return out.str();
}

// The manifest's fields in the order they are checked, each with its rule and the text that
// refuses it: the type and the refusal from the manifest's field table, the rest said here.
std::string manifest_fields_table() {
  // Put together before the map because the rule for `size` contains a number, while the rules of
  // the other fields are fixed text.
  std::ostringstream size_rule;
  size_rule << " from 1 to " << MAX_PACKAGE_SIZE << ": the package's exact length in bytes";
  // For each field, first what follows the words for its type, then what follows its refusal text.
  // Each piece therefore begins with its own comma, colon, semicolon or space: "a JSON string" +
  // ", not empty and not only white space" reads as one phrase. Only `signature` has a second
  // piece, because its content is looked at again when the package is verified.
  const std::map<std::string_view, std::pair<std::string, std::string>> said = {
      {"version",
       {", not empty and not only white space; shown to the user as it is (not trimmed)", ""}},
      {"url", {" beginning with `https://` (byte for byte): where the package is downloaded from",
               ""}},
      {"sha256", {" of exactly 64 hexadecimal digits, either case: the package's SHA-256", ""}},
      {"signature",
       {": the Base64 of the whole minisign signature file of the package (strict Base64, with "
        "padding); a prehashed signature (`minisign -S`, not `-l`) by the release key",
        "; at the check, one of the signature texts of "
        "[Troubleshooting](troubleshooting.md#verifying-the-package)"}},
      {"size", {size_rule.str(), ""}},
  };
  std::ostringstream out;
  out << "| Field | Rule (the installer refuses the manifest otherwise) | Refused with |\n"
         "|---|---|---|\n";
  // FIELD_CHECK_ORDER holds positions in MANIFEST_FIELDS. Following it, not the order of the
  // fields themselves, means that a manifest with several faulty values is refused with the text
  // of the topmost row that applies.
  for (const std::size_t index : FIELD_CHECK_ORDER) {
    const ManifestField& field = MANIFEST_FIELDS[index];
    const auto words = said.find(field.name);
    // A field added to the manifest's table without a rule in the map above stops the run, so it
    // cannot be missing from the page unseen. The reverse is not noticed: a rule for a field that
    // is gone is just not printed.
    if (words == said.end()) {
      throw std::runtime_error("the publishing page says nothing of the field " +
                               std::string(field.name));
    }
    // The type comes from the kind of slot the field is stored in: TextSlot is a string, and
    // whatever else the variant holds is described as an integer. A further kind of slot would
    // need its own wording here.
    out << "| `" << field.name << "` | "
        << (std::holds_alternative<TextSlot>(field.slot)
                ? "a JSON string"
                : "a JSON integer (no fraction, no exponent, not negative)")
        << words->second.first << " | " << field.refusal << words->second.second << " |\n";
  }
  // Covers what concerns the manifest as a whole and so belongs to no single field; it has no
  // entry in MANIFEST_FIELDS and is added after the loop.
  out << "| anything else | not strict JSON, a field missing or of another type, a key twice | "
      << DECODE_ERROR_TEXT << " |\n";
  return out.str();
}

std::string read_file(const std::string& path) {
  // Binary mode takes the bytes as they are, without any translation of line ends, which the exact
  // comparison in run needs.
  std::ifstream in(path, std::ios::binary);
  // Only a file that cannot be opened is an error. The exception ends the whole run through main,
  // so a caller that wants to survive a missing file has to test for it first, as run does for the
  // troubleshooting page.
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  // For an empty file this inserts nothing and marks TEXT as failed, but TEXT is not tested, so
  // the result is simply an empty string.
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string& path, const std::string& text) {
  // Truncates the old file on opening and writes in place, so the text must be complete before
  // this is called. run sees to that by building both pages first.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // This one test covers three failures: a file that did not open, a write that failed and a flush
  // that failed, because the stream keeps its error state. Without the explicit flush the last
  // bytes would go out in the destructor, where an error such as a full disk passes silently.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

// CURRENT with the text between the marks of the block NAME replaced by CONTENT.
std::string replace_block(const std::string& current, const std::string& name,
                          const std::string& content) {
  // The mark has to stand in the page exactly so, its newline included, since that newline is what
  // puts the content on a line of its own. For the block "limits" the line is "<!-- limits:
  // written by build/doc_pages --write . -->".
  const std::string begin_mark = "<!-- " + name + ": written by build/doc_pages --write . -->\n";
  const std::string end_mark = "<!-- end of " + name + " -->\n";
  const std::size_t begin = current.find(begin_mark);
  const std::size_t end = current.find(end_mark);
  // Also refuses marks in the wrong order, where keeping the text before one and after the other
  // would repeat a part of the page. Only the first occurrence of each mark counts.
  if (begin == std::string::npos || end == std::string::npos || end < begin) {
    throw std::runtime_error("docs/publishing.md has no marks for its " + name);
  }
  // Keeps both marks, so the next run finds them again, and putting the same content in twice
  // gives the same page. That is what lets --check compare the result with the file as it stands.
  // CONTENT should end with a newline, so that the end mark begins its own line.
  return current.substr(0, begin + begin_mark.size()) + content + current.substr(end);
}

// The install command of the page's step 1: the groups of scripts/lib/tool-packages, one a line,
// which scripts/setup installs too.
std::string packages_command(const std::string& source_dir) {
  std::istringstream list(read_file(source_dir + "/scripts/lib/tool-packages"));
  std::vector<std::string> groups;
  for (std::string line; std::getline(list, line);) {
    // Cuts off a comment. Without a '#' find returns npos, and substr(0, npos) is the whole line.
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string group;
    // Joins the words again with single spaces, so indentation and alignment in the list do not
    // reach the page: "  git   curl  # tools" becomes "git curl".
    for (std::string word; words >> word;) group += (group.empty() ? "" : " ") + word;
    // Blank lines and lines with nothing but a comment leave the group empty and are passed over;
    // as a group they would put a lone continuation line into the command.
    if (!group.empty()) groups.push_back(group);
  }
  // An empty list would produce an install command that names no package, so it ends the run
  // instead.
  if (groups.empty()) throw std::runtime_error("scripts/lib/tool-packages lists no package");
  std::string command = "```sh\napt-get update\napt-get install --no-install-recommends";
  // Each group is preceded by a backslash and a newline, so the shell reads all the lines as one
  // command. Because the backslash comes before a group and not after it, the last line has none
  // and the command ends there.
  for (const std::string& group : groups) command += " \\\n    " + group;
  return command + "\n```\n";
}

// Takes the present page and replaces only its three blocks; the prose around them is kept as its
// writers left it. Each call touches nothing outside its own pair of marks, so the order of the
// three does not matter. All three pairs must be there, so even --write needs an existing
// docs/publishing.md and cannot make one from nothing.
std::string publishing_page(const std::string& current, const std::string& source_dir) {
  return replace_block(
      replace_block(replace_block(current, "manifest fields", manifest_fields_table()), "limits",
                    limits_table()),
      "packages", packages_command(source_dir));
}

// Names of the string constants a header declares.
std::set<std::string> constants_of(const std::string& header_text, const std::regex& pattern) {
  std::set<std::string> names;
  // A default-made iterator marks the end. The iterator points into header_text and pattern, so
  // both must outlive the loop; callers may still pass read_file's result directly, as a temporary
  // lives until the call is over.
  for (auto it = std::sregex_iterator(header_text.begin(), header_text.end(), pattern);
       it != std::sregex_iterator(); ++it) {
    // Takes the first group of the match, so a pattern given here must put its parentheses around
    // the name. The names are copied into strings and do not depend on the header's text
    // afterwards.
    names.insert((*it)[1]);
  }
  return names;
}

// Every failure text and cause the headers declare is on the page.
bool covers_every_text(const std::string& source_dir) {
  // The names come from the same functions that fill the page's tables, not from searching the
  // page. A row in one of those tables is therefore enough to count as documented.
  std::set<std::string> documented;
  for (const StepTexts& step : step_texts()) {
    for (const FailureText& text : step.texts) documented.insert(std::string(text.name));
  }
  for (const Cause& cause : http_causes()) documented.insert(std::string(cause.name));
  for (const CurlCause& cause : curl_causes()) documented.insert(std::string(cause.name));
  // This name and the ones below stand for texts the page shows outside those tables. They are a
  // plain list that nothing compares with the page, so a text taken off the page should lose its
  // name here as well.
  documented.insert("ATTEMPT_SEPARATOR_TEXT");  // in the lookup example
  documented.insert("DECODING_BODY_ERROR");     // DECODE_ERROR_TEXT's own text, shown as that
  // the start-up log's heading and reasons; the application's name is in the heading
  for (const char* name : {"STARTUP_FAILURE_HEADING_TEXT", "APP_NAME", "WINDOW_TITLE_TEXT",
                           "WINDOW_SYSTEM_FAILED_TEXT", "WINDOW_NOT_CREATED_TEXT",
                           "WINDOW_INPUT_FAILED_TEXT", "RENDERER_FAILED_TEXT"}) {
    documented.insert(name);
  }

  // Sees only declarations written in just this form, with single spaces and the equals sign on
  // the same line: "inline constexpr std::string_view READ_TEXT =" gives READ_TEXT. A constant
  // declared in another way would escape the check, so new failure texts should keep to the form.
  const std::regex constant(R"(inline constexpr std::string_view ([A-Z0-9_]+) =)");
  // The newline at the front ties the match to the start of a line, so parameters and uses inside
  // other lines are not taken for declarations. Only functions that return std::string and have a
  // lower-case name are found, such as http_status_error.
  const std::regex function(R"(\nstd::string ([a-z_]+)\()");
  // Reads the results the client has words for out of its switch; libcurl codes that the switch
  // does not name are not asked for on the page.
  const std::regex curl_case(R"(case (CURLE_[A-Z0-9_]+):)");
  std::set<std::string> declared;
  for (const char* header : {"src/release/texts.hpp", "src/package/texts.hpp",
                             "src/install/texts.hpp", "src/net/http_texts.hpp",
                             "src/shell/texts.hpp"}) {
    // merge moves the names over from the temporary set; one that is declared in two headers stays
    // in DECLARED once.
    declared.merge(constants_of(read_file(source_dir + "/" + header), constant));
  }
  declared.merge(constants_of(read_file(source_dir + "/src/net/http_texts.hpp"), function));
  declared.erase("for_url");  // the form every *_ERROR takes, shown with them
  // The one source file among the headers: the libcurl results are listed nowhere but in its case
  // labels.
  declared.merge(constants_of(read_file(source_dir + "/src/net/curl_texts.cpp"), curl_case));

  bool complete = true;
  // Goes on after a missing name, so one run reports every gap. Names that are documented but not
  // declared are not reported here.
  for (const std::string& name : declared) {
    if (!documented.contains(name)) {
      std::cerr << "doc_pages: " << name << " is not on the troubleshooting page\n";
      complete = false;
    }
  }
  return complete;
}

// The manual page of velmarion-release names every step its check can fail in: those of the
// step table before placement.
bool manual_names_every_step(const std::string& source_dir) {
  const std::string page = read_file(source_dir + "/docs/velmarion-release.1");
  const std::size_t start = page.find("The steps are\n");
  // When the opening line is missing, START is npos and a search from there finds nothing, so END
  // is npos too and the test below catches both cases. ".PP" is the manual format's mark for a new
  // paragraph, which closes the list.
  const std::size_t end = page.find(".PP", start);
  if (start == std::string::npos || end == std::string::npos) {
    std::cerr << "doc_pages: docs/velmarion-release.1 has no list of the check's steps\n";
    return false;
  }
  // Starts with the line "The steps are" and not after it, because the pattern below needs a
  // newline in front of each entry, the first one included.
  const std::string list = page.substr(start, end - start);
  bool complete = true;
  for (const StepEntry& entry : PIPELINE_STEPS) {
    // Relies on PIPELINE_STEPS being in running order: everything in front of Place is required in
    // the manual, and Place and whatever follows it is not. A step inserted before Place therefore
    // has to be added to the manual too.
    if (entry.step == PipelineStep::Place) break;
    // An entry is a line starting with .B or .BR and the step's name. The character required after
    // the name keeps a longer word from passing for it: ".B download," would match a step named
    // download, ".B downloads" would not. The name goes into the pattern unescaped, so it must not
    // contain characters that mean something in a regular expression.
    const std::regex named("\n\\.BR? " + std::string(entry.name) + "[ ,.\n]");
    if (!std::regex_search(list, named)) {
      std::cerr << "doc_pages: docs/velmarion-release.1 does not list the step " << entry.name
                << "\n";
      complete = false;
    }
  }
  return complete;
}

// Returns the program's exit code. Both pages are made before the mode is looked at, so a missing
// publishing page, lost marks, an undescribed step or an empty package list throws while both
// files on the disk are still untouched.
int run(std::string_view mode, const std::string& source_dir) {
  const std::string troubleshooting_path = source_dir + "/docs/troubleshooting.md";
  const std::string publishing_path = source_dir + "/docs/publishing.md";
  const std::string troubleshooting = troubleshooting_page();
  // Kept beside the new version: it is the basis for the replaced blocks and, in --check, what the
  // result is compared with.
  const std::string publishing_now = read_file(publishing_path);
  const std::string publishing = publishing_page(publishing_now, source_dir);
  if (mode == "--write") {
    write_file(troubleshooting_path, troubleshooting);
    write_file(publishing_path, publishing);
    // Writing cannot cure a text that has no row, since the rows are in this program. The pages
    // are written all the same, and the exit code 1 and the names on standard error say that a row
    // is still to be added.
    return covers_every_text(source_dir) ? 0 : 1;
  }
  bool current = covers_every_text(source_dir);
  // The call stands to the left of && so that it runs even when the first check has already
  // failed; the other way round its complaints would be held back until the next run.
  current = manual_names_every_step(source_dir) && current;
  // Opened just to learn whether the page exists. read_file would throw for a missing one and end
  // the check here; this way it is reported as a page that differs, and the publishing page is
  // still compared.
  std::ifstream existing(troubleshooting_path);
  if (!existing || read_file(troubleshooting_path) != troubleshooting) {
    std::cerr << "doc_pages: docs/troubleshooting.md differs from the code's texts\n";
    current = false;
  }
  // Compares whole files, but the prose outside the marks is the same on both sides by
  // construction, so a difference can only lie inside one of the three blocks.
  if (publishing_now != publishing) {
    std::cerr << "doc_pages: the tables or the package list in docs/publishing.md differ from the "
                 "code's and scripts/lib/tool-packages\n";
    current = false;
  }
  if (!current) std::cerr << "doc_pages: run build/doc_pages --write . and review the change\n";
  return current ? 0 : 1;
}

}  // namespace
}  // namespace velmarion

int main(int argc, char** argv) {
  // Any other number of arguments gives an empty mode, which the next test turns into the usage
  // message. argv[2] is thus read only when it is there.
  const std::string_view mode = argc == 3 ? argv[1] : "";
  if (mode != "--write" && mode != "--check") {
    std::cerr << "usage: doc_pages --write|--check SOURCE_DIR\n";
    // 2 is kept for a wrong call, while 1 means a page that is out of date, a text not covered or
    // an error, so a script can tell the cases apart.
    return 2;
  }
  // The functions above report an unreadable file, missing marks or a table without its words by
  // throwing. Caught here, these become one line on standard error and a failing exit code instead
  // of an abort without explanation.
  try {
    return velmarion::run(mode, argv[2]);
  } catch (const std::exception& error) {
    std::cerr << "doc_pages: " << error.what() << "\n";
    return 1;
  }
}
