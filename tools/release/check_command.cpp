// check: a dry run of the installation against the live release, with the installer's own code,
// up to the point where the bundle would be moved into Applications.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/channel.hpp"
#include "command.hpp"
#include "download_progress.hpp"
#include "file_reading.hpp"
#include "install/tools.hpp"
#include "install/unpack.hpp"
#include "net/http_client.hpp"
#include "package/download.hpp"
#include "package/minisign_format.hpp"
#include "package/texts.hpp"
#include "package/verifier.hpp"
#include "public_key_argument.hpp"
#include "release/pipeline.hpp"
#include "release/fetch.hpp"
#include "release/lookup.hpp"
#include "release/texts.hpp"
#include "release/workspace.hpp"
#include "settings.hpp"

namespace velmarion::release_tool {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr OptionSpec OPTIONS[] = {{"channel", 0, true}, {"api", 0, true},
                                  {"public-key", 'p', true}, {"roots", 0, true},
                                  {"keep", 0, true},    {"json", 0, false}};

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

// What the check is given, read and checked before the first request.
struct CheckSettings {
  ReleaseSource source;
  std::optional<std::string> roots_file;
  std::string roots_pem;
  std::optional<std::string> key_argument;  // none: the built-in key
  std::string public_key;
  std::optional<fs::path> keep;
  bool json = false;
  std::string curl_library;
  ToolPaths tools;
};

// Everything the check learnt, for the last line or the JSON object.
struct Facts {
  std::optional<ReleaseLookup> lookup;
  std::optional<std::string> fallback;  // what the API says while the channel answers
  std::optional<minisign::Signature> signature;
  std::optional<std::string> bundle_identifier;
  std::optional<fs::path> kept;
  std::vector<std::string> warnings;
  std::string failed_step;
  std::optional<InstallerError> error;
};

// The step lines, on standard output as they happen; none with --json.
class Steps {
 public:
  explicit Steps(bool quiet) : quiet_(quiet) {}
  void say(std::string_view step, const std::string& text) const {
    if (quiet_) return;
    std::fprintf(stdout, "%.*s: %s\n", static_cast<int>(step.size()), step.data(), text.c_str());
    std::fflush(stdout);
  }
  void warn(Facts& facts, std::string text) const {
    say("warning", text);
    facts.warnings.push_back(std::move(text));
  }

 private:
  bool quiet_;
};

std::string text(std::string_view view) { return std::string(view); }

// The command's arguments over the build's settings, which are read here only.
tl::expected<CheckSettings, CommandFailure> read_settings(const ParsedArguments& arguments) {
  if (!arguments.words.empty()) return usage_error("unexpected argument " + arguments.words[0]);
  CheckSettings settings;
  settings.source.channel_url =
      arguments.value("channel").value_or(text(settings::DEFAULT_CHANNEL_URL));
  settings.source.api_base_url =
      arguments.value("api").value_or(text(settings::DEFAULT_API_BASE_URL));
  settings.json = arguments.flag("json");
  settings.curl_library = text(settings::CURL_LIBRARY);
  settings.tools = ToolPaths{text(settings::TAR_TOOL), text(settings::PLUTIL_TOOL),
                             text(settings::OPEN_TOOL)};

  settings.roots_file = arguments.value("roots");
  if (settings.roots_file) {
    Result<std::string> pem = read_text_file(*settings.roots_file);
    if (!pem) return usage_error("--roots: " + pem.error().one_line());
    if (pem->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
      return usage_error("--roots: " + *settings.roots_file + " holds no PEM certificate");
    }
    settings.roots_pem = std::move(*pem);
  } else {
    settings.roots_pem = text(settings::ROOT_CERTS_PEM);
  }

  settings.key_argument = arguments.value("public-key");
  if (settings.key_argument) {
    Result<std::string> key = read_public_key(*settings.key_argument);
    if (!key) return usage_error(key.error().one_line());
    settings.public_key = std::move(*key);
  } else {
    settings.public_key = text(settings::RELEASE_PUBLIC_KEY);
  }

  if (std::optional<std::string> keep = arguments.value("keep")) {
    const fs::path directory = fs::absolute(*keep);
    std::error_code error;
    if (fs::symlink_status(directory, error).type() != fs::file_type::not_found) {
      return usage_error("--keep: " + *keep + " exists already");
    }
    if (!fs::is_directory(directory.parent_path(), error)) {
      return usage_error("--keep: " + directory.parent_path().string() + " is not a directory");
    }
    settings.keep = directory;
  }
  return settings;
}

// The step a failure belongs to, from the message the installer puts on top.
std::string download_step_of(const InstallerError& error) {
  static const std::set<std::string_view> VERIFICATION = {
      RELEASE_KEY_INVALID_TEXT,      SIGNATURE_BASE64_INVALID_TEXT, SIGNATURE_ENCODING_INVALID_TEXT,
      SIGNATURE_FORMAT_INVALID_TEXT, SIGNATURE_START_FAILED_TEXT,   SHA256_MISMATCH_TEXT,
      SIGNATURE_MISMATCH_TEXT};
  return VERIFICATION.contains(error.outermost()) ? "verify" : "download";
}

std::string unpack_step_of(const InstallerError& error) {
  static const std::set<std::string_view> BUNDLE = {BUNDLE_MISSING_TEXT, IDENTIFIER_UNREADABLE_TEXT,
                                                    IDENTIFIER_WRONG_TEXT};
  return BUNDLE.contains(error.outermost()) ? "bundle" : "unpack";
}

void failed(Facts& facts, std::string step, InstallerError error) {
  facts.failed_step = std::move(step);
  facts.error = std::move(error);
}

bool same_digest(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// "version: channel 2.4.1, API 2.4.0; size: …" for the fields in which two manifests differ.
std::string differences(const InstallerManifest& channel, const InstallerManifest& api) {
  std::string text;
  const auto add = [&](std::string_view field, const std::string& ours, const std::string& theirs) {
    if (!text.empty()) text += "; ";
    text += std::string(field) + ": channel " + ours + ", API " + theirs;
  };
  if (channel.version != api.version) add("version", channel.version, api.version);
  if (channel.url != api.url) add("url", channel.url, api.url);
  if (channel.size != api.size) add("size", std::to_string(channel.size), std::to_string(api.size));
  if (!same_digest(channel.sha256, api.sha256)) add("sha256", channel.sha256, api.sha256);
  return text;
}

// The installer asks the API only when the channel fails. The check asks it anyway, with the
// installer's own attempt, so that a fallback naming another release shows up before users meet it.
void compare_with_api(HttpsClient& client, const CheckSettings& settings, const Steps& steps,
                      Facts& facts) {
  const std::string address = manifest_addresses(settings.source)[1];
  if (!is_allowed_release_address(address)) {
    facts.fallback = "not asked: " + address + " is not an HTTPS address";
    steps.say("api", *facts.fallback);
    return;
  }
  Result<InstallerManifest> answer = fetch_manifest(client, address);
  if (!answer) {
    facts.fallback = "fails: " + address + ": " + answer.error().one_line();
    steps.say("api", "the installer's fallback " + *facts.fallback);
    return;
  }
  const std::string different = differences(facts.lookup->manifest, *answer);
  if (different.empty()) {
    facts.fallback = "names the same release";
    steps.say("api", address + " " + *facts.fallback);
    return;
  }
  facts.fallback = "names another release: " + different;
  steps.warn(facts, "the channel and the API name different releases: " + different);
}

// How often the check looks for the download's events; the installer's window looks every 80 ms.
constexpr std::chrono::milliseconds POLL_INTERVAL{50};

// The installer's download on a thread of its own, while this thread shows its Downloading
// events as they arrive.
Result<minisign::Signature> download_with_progress(HttpsClient& client,
                                                   const InstallerManifest& manifest,
                                                   const fs::path& package,
                                                   const CheckSettings& settings,
                                                   const Steps& steps) {
  EventChannel channel = make_event_channel();
  std::optional<Result<minisign::Signature>> result;
  std::thread downloader([&, sender = std::move(channel.sender)]() mutable {
    EventSender events = std::move(sender);  // dropped at the end: the receiver sees the end
    result = download_package(client, package_of(manifest), settings.public_key, package, events);
  });

  // a JSON report has no progress to show
  std::optional<DownloadProgress> progress;
  if (!settings.json) {
    progress.emplace(stdout, progress_style_of(STDOUT_FILENO), terminal_columns(STDOUT_FILENO));
  }
  for (;;) {
    TryReceive next = channel.receiver.try_receive();
    const auto now = ProgressClock::now();
    if (auto* event = std::get_if<InstallerEvent>(&next)) {
      if (auto* downloading = std::get_if<stage::Downloading>(&event->stage)) {
        if (progress) progress->update(downloading->downloaded, downloading->total, now);
      } else if (std::holds_alternative<stage::Verifying>(event->stage)) {
        if (progress) progress->end(now);
        steps.say("verify", "the package is on disk; byte count, SHA-256 and signature decide");
      }
      continue;
    }
    if (std::holds_alternative<ChannelDisconnected>(next)) break;
    if (progress) progress->tick(now);
    std::this_thread::sleep_for(POLL_INTERVAL);
  }
  downloader.join();
  if (progress) progress->end(ProgressClock::now());
  return std::move(*result);
}

// Moves the unpacked tree to --keep's folder (copies it across file systems).
void keep_unpacked(const fs::path& extracted, const fs::path& keep, const Steps& steps,
                   Facts& facts) {
  std::error_code error;
  if (fs::symlink_status(extracted, error).type() != fs::file_type::directory) return;
  fs::rename(extracted, keep, error);
  if (error == std::errc::cross_device_link) {
    error.clear();
    fs::copy(extracted, keep, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  }
  if (error) {
    steps.warn(facts, "cannot keep the unpacked files in " + keep.string() + ": " + error.message());
    return;
  }
  facts.kept = keep;
  steps.say("keep", "the unpacked files are in " + keep.string());
}

void check_release(const CheckSettings& settings, const Steps& steps, Facts& facts) {
  const std::array<std::string, 2> addresses = manifest_addresses(settings.source);
  steps.say("lookup", "as the installer: " + addresses[0] + ", then " + addresses[1]);
  steps.say("roots", settings.roots_file
                         ? "the certificates in " + *settings.roots_file +
                               ", in place of the installer's built-in roots (a test service)"
                         : "the installer's built-in roots");
  const Result<minisign::PublicKey> key = minisign::parse_public_key(settings.public_key);
  const std::string key_name = settings.key_argument ? "the key given with --public-key"
                                                     : "the installer's built-in release key";
  steps.say("key", key ? key_name + ", key id " + minisign::key_id_text(key->key_id)
                       : key_name + " is not usable");

  Result<HttpsClient> client = build_http_client(settings.curl_library, settings.roots_pem);
  if (!client) {
    return failed(facts, "client",
                  context(text(CLIENT_TEXT), std::move(client.error())));
  }

  Result<ReleaseLookup> lookup = look_up_release(*client, settings.source);
  if (!lookup) return failed(facts, "lookup", std::move(lookup.error()));
  facts.lookup = std::move(*lookup);
  const InstallerManifest& manifest = facts.lookup->manifest;
  steps.say("lookup", "Velmarion " + manifest.version + " from " + facts.lookup->address + ": " +
                          std::to_string(manifest.size) + " bytes at " + manifest.url);
  if (facts.lookup->failures.empty()) {
    compare_with_api(*client, settings, steps, facts);
  } else {
    steps.warn(facts, "the channel fails and the installer takes the release from the API: " +
                          facts.lookup->failures.front().one_line());
  }

  Result<Workspace> workspace = Workspace::create(WORKSPACE_PREFIX);
  if (!workspace) {
    return failed(facts, "workspace",
                  context(text(WORKSPACE_TEXT), std::move(workspace.error())));
  }
  const fs::path package = workspace->path() / PACKAGE_FILE_NAME;
  steps.say("download", manifest.url + " into a private temporary folder");
  Result<minisign::Signature> signature =
      download_with_progress(*client, manifest, package, settings, steps);
  if (!signature) {
    const std::string step = download_step_of(signature.error());
    return failed(facts, step, std::move(signature.error()));
  }
  facts.signature = std::move(*signature);
  steps.say("verify", "SHA-256 " + manifest.sha256 + " and the signature by key " +
                          minisign::key_id_text(facts.signature->key_id) + " hold");

  const ToolPaths& tools = settings.tools;
  steps.say("install", "unpacking with " + tools.tar + ", then the bundle's executable and " +
                           "identifier (" + tools.plutil + ")");
  Result<fs::path> bundle = unpack_package(workspace->path(), package, tools);
  if (settings.keep) keep_unpacked(workspace->path() / EXTRACTION_DIR_NAME, *settings.keep, steps, facts);
  if (!bundle) {
    const std::string step = unpack_step_of(bundle.error());
    return failed(facts, step, std::move(bundle.error()));
  }
  facts.bundle_identifier = text(EXPECTED_BUNDLE_IDENTIFIER);
  steps.say("bundle", text(BUNDLE_NAME) + " with its executable and the identifier " +
                          *facts.bundle_identifier + "; here the installer would place and open it");
}

std::string ok_line(const CheckSettings& settings, const Facts& facts) {
  const InstallerManifest& manifest = facts.lookup->manifest;
  std::string line = "OK: Velmarion " + manifest.version + " from " + facts.lookup->address +
                     ": " + std::to_string(manifest.size) + " bytes, SHA-256 " + manifest.sha256 +
                     ", signed by key " + minisign::key_id_text(facts.signature->key_id);
  if (settings.key_argument) line += " (given with --public-key)";
  line += ", trusted comment \"" + facts.signature->trusted_comment + "\", bundle " +
          *facts.bundle_identifier;
  if (settings.roots_file) line += "; TLS trusted " + *settings.roots_file + ", not the built-in roots";
  return line;
}

template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json json_report(const CheckSettings& settings, const Facts& facts) {
  const std::array<std::string, 2> addresses = manifest_addresses(settings.source);
  const InstallerManifest* manifest = facts.lookup ? &facts.lookup->manifest : nullptr;
  Json report;
  report["ok"] = !facts.error;
  report["step"] = facts.error ? Json(facts.failed_step) : Json(nullptr);
  report["message"] = facts.error ? Json(facts.error->one_line()) : Json(nullptr);
  report["failure_line"] = facts.error
                               ? Json(text(FAILURE_LINE_PREFIX) + facts.error->one_line())
                               : Json(nullptr);
  report["channel"] = addresses[0];
  report["api"] = addresses[1];
  report["roots"] = settings.roots_file ? Json(*settings.roots_file) : Json("built-in");
  report["public_key"] = settings.key_argument ? Json(*settings.key_argument) : Json("built-in");
  report["version"] = manifest ? Json(manifest->version) : Json(nullptr);
  report["address"] = facts.lookup ? Json(facts.lookup->address) : Json(nullptr);
  report["url"] = manifest ? Json(manifest->url) : Json(nullptr);
  report["size"] = manifest ? Json(manifest->size) : Json(nullptr);
  report["sha256"] = manifest ? Json(manifest->sha256) : Json(nullptr);
  report["key_id"] =
      facts.signature ? Json(minisign::key_id_text(facts.signature->key_id)) : Json(nullptr);
  report["trusted_comment"] =
      facts.signature ? Json(facts.signature->trusted_comment) : Json(nullptr);
  report["bundle_identifier"] = or_null(facts.bundle_identifier);
  report["fallback"] = or_null(facts.fallback);
  report["warnings"] = facts.warnings;
  report["kept"] = facts.kept ? Json(facts.kept->string()) : Json(nullptr);
  return report;
}

CommandResult run(const ParsedArguments& arguments) {
  tl::expected<CheckSettings, CommandFailure> settings = read_settings(arguments);
  if (!settings) return tl::unexpected(settings.error());

  const Steps steps(settings->json);
  Facts facts;
  check_release(*settings, steps, facts);

  if (settings->json) {
    const std::string object =
        json_report(*settings, facts).dump(2, ' ', false, Json::error_handler_t::replace);
    std::fprintf(stdout, "%s\n", object.c_str());
  } else if (!facts.error) {
    std::fprintf(stdout, "%s\n", ok_line(*settings, facts).c_str());
  } else {
    std::fprintf(stdout, "FAILED in %s: %s\n", facts.failed_step.c_str(),
                 facts.error->one_line().c_str());
  }
  std::fflush(stdout);
  if (!facts.error) return {};
  // the line the installer's worker writes, as it writes it
  const std::string line = text(FAILURE_LINE_PREFIX) + facts.error->one_line() + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return tl::unexpected(CommandFailure{EXIT_FAILED, facts.error->one_line(), true});
}

}  // namespace

const Command CHECK_COMMAND{"check", "install the live release as a dry run, short of Applications",
                            USAGE, OPTIONS, run};

}  // namespace velmarion::release_tool
