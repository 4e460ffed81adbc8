// check: a dry run of the installation against the live release, with the installer's own code,
// up to the point where the bundle would be moved into Applications.
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/channel.hpp"
#include "base/failure_line.hpp"
#include "base/stage.hpp"
#include "command.hpp"
#include "download_progress.hpp"
#include "file_reading.hpp"
#include "install/unpack.hpp"
#include "net/http_client.hpp"
#include "package/minisign_format.hpp"
#include "public_key_argument.hpp"
#include "release/pipeline.hpp"
#include "release/fetch.hpp"
#include "release/lookup.hpp"
#include "release/source.hpp"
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

// What the check is given, read and checked before the first request: the installer's settings
// with the command's arguments in place of the built-in values they replace.
struct CheckSettings {
  InstallerSettings installer;  // its roots view roots_pem when roots_file is given
  std::optional<std::string> roots_file;
  std::string roots_pem;
  std::optional<std::string> key_argument;  // none: the built-in key
  std::optional<fs::path> keep;
  bool json = false;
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
  settings.installer = settings::installer_settings();
  ReleaseSource& source = settings.installer.source;
  source.channel_url = arguments.value("channel").value_or(source.channel_url);
  source.api_base_url = arguments.value("api").value_or(source.api_base_url);
  settings.json = arguments.flag("json");

  settings.roots_file = arguments.value("roots");
  if (settings.roots_file) {
    Result<std::string> pem = read_text_file(*settings.roots_file);
    if (!pem) return usage_error("--roots: " + pem.error().one_line());
    if (pem->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
      return usage_error("--roots: " + *settings.roots_file + " holds no PEM certificate");
    }
    settings.roots_pem = std::move(*pem);
  }

  settings.key_argument = arguments.value("public-key");
  if (settings.key_argument) {
    Result<std::string> key = read_public_key(*settings.key_argument);
    if (!key) return usage_error(key.error().one_line());
    settings.installer.release_public_key = std::move(*key);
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

// The step's name in the FAILED line and in the JSON report.
std::string_view step_name(StagingStep step) {
  switch (step) {
    case StagingStep::Client: return "client";
    case StagingStep::Lookup: return "lookup";
    case StagingStep::Workspace: return "workspace";
    case StagingStep::Download: return "download";
    case StagingStep::Verification: return "verify";
    case StagingStep::Unpack: return "unpack";
    case StagingStep::BundleCheck: return "bundle";
  }
  return "unknown";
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
  const std::string address = manifest_addresses(settings.installer.source)[1];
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

// Work handed from the staging thread to this one, which shows the download's events: each piece
// runs only once every event sent before it has been shown, so that the lines come out in the
// order in which things happened. The staging thread waits meanwhile, so the work may use what
// staging has made.
class HandOver {
 public:
  // On the staging thread: runs `work` on the showing thread and returns once it has.
  void run(std::function<void()> work) {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = ++handed_;
    pending_.push_back(std::move(work));
    done_.wait(lock, [&] { return finished_ >= ticket; });
  }
  // On the showing thread, before it takes the events sent so far: the work handed over so far.
  std::vector<std::function<void()>> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(pending_, {});
  }
  // On the showing thread: `count` pieces of work have run.
  void finished(std::size_t count) {
    {
      std::lock_guard lock(mutex_);
      finished_ += count;
    }
    done_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<std::function<void()>> pending_;
  std::uint64_t handed_ = 0;
  std::uint64_t finished_ = 0;
};

// The step lines between staging's steps, written on the showing thread.
class CheckObserver final : public StagingObserver {
 public:
  CheckObserver(HandOver& hand_over, const CheckSettings& settings, const Steps& steps,
                Facts& facts)
      : hand_over_(hand_over), settings_(settings), steps_(steps), facts_(facts) {}

  void before(StagingStep next, Staging& so_far) override {
    switch (next) {
      case StagingStep::Workspace:
        return hand_over_.run([&] { found(*so_far.client, *so_far.lookup); });
      case StagingStep::Download:
        return hand_over_.run([&] {
          steps_.say("download", so_far.lookup->manifest.url + " into a private temporary folder");
        });
      case StagingStep::Unpack:
        return hand_over_.run([&] { verified(so_far.lookup->manifest, *so_far.signature); });
      default:
        return;
    }
  }

 private:
  void found(HttpsClient& client, const ReleaseLookup& lookup) {
    facts_.lookup = lookup;
    const InstallerManifest& manifest = lookup.manifest;
    steps_.say("lookup", "Velmarion " + manifest.version + " from " + lookup.address + ": " +
                             std::to_string(manifest.size) + " bytes at " + manifest.url);
    if (lookup.failures.empty()) {
      compare_with_api(client, settings_, steps_, facts_);
    } else {
      steps_.warn(facts_, "the channel fails and the installer takes the release from the API: " +
                              lookup.failures.front().one_line());
    }
  }

  void verified(const InstallerManifest& manifest, const minisign::Signature& signature) {
    steps_.say("verify", "SHA-256 " + manifest.sha256 + " and the signature by key " +
                             minisign::key_id_text(signature.key_id) + " hold");
    const ToolPaths& tools = settings_.installer.tools;
    steps_.say("install", "unpacking with " + tools.tar + ", then the bundle's executable and " +
                              "identifier (" + tools.plutil + ")");
  }

  HandOver& hand_over_;
  const CheckSettings& settings_;
  const Steps& steps_;
  Facts& facts_;
};

// Shows the download's events as they arrive, and runs the work staging hands over, until
// staging has ended.
void show_staging(EventReceiver& events, HandOver& hand_over, const CheckSettings& settings,
                  const Steps& steps) {
  // a JSON report has no progress to show
  std::optional<DownloadProgress> progress;
  if (!settings.json) {
    progress.emplace(stdout, progress_style_of(STDOUT_FILENO), terminal_columns(STDOUT_FILENO));
  }
  for (;;) {
    std::vector<std::function<void()>> work = hand_over.take();
    bool ended = false;
    for (;;) {
      TryReceive next = events.try_receive();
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
      ended = std::holds_alternative<ChannelDisconnected>(next);
      break;
    }
    for (const std::function<void()>& piece : work) piece();
    hand_over.finished(work.size());
    if (ended) break;
    if (progress) progress->tick(ProgressClock::now());
    std::this_thread::sleep_for(POLL_INTERVAL);
  }
  if (progress) progress->end(ProgressClock::now());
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

// The installer's staging on a thread of its own, while this thread shows its steps and its
// download; the staged files go before this returns.
void check_release(const CheckSettings& settings, const Steps& steps, Facts& facts) {
  const std::array<std::string, 2> addresses = manifest_addresses(settings.installer.source);
  steps.say("lookup", "as the installer: " + addresses[0] + ", then " + addresses[1]);
  steps.say("roots", settings.roots_file
                         ? "the certificates in " + *settings.roots_file +
                               ", in place of the installer's built-in roots (a test service)"
                         : "the installer's built-in roots");
  const Result<minisign::PublicKey> key =
      minisign::parse_public_key(settings.installer.release_public_key);
  const std::string key_name = settings.key_argument ? "the key given with --public-key"
                                                     : "the installer's built-in release key";
  steps.say("key", key ? key_name + ", key id " + minisign::key_id_text(key->key_id)
                       : key_name + " is not usable");

  InstallerSettings installer = settings.installer;
  if (settings.roots_file) installer.root_certs_pem = settings.roots_pem;
  HandOver hand_over;
  CheckObserver observer(hand_over, settings, steps, facts);
  EventChannel channel = make_event_channel();
  Staging staging;
  Status staged;
  std::thread stager([&, sender = std::move(channel.sender)]() mutable {
    EventSender events = std::move(sender);  // dropped at the end: the receiver sees the end
    staged = stage_release(staging, events, installer, installer.source, {}, &observer);
  });
  show_staging(channel.receiver, hand_over, settings, steps);
  stager.join();

  if (settings.keep && staging.workspace) {
    keep_unpacked(staging.workspace->path() / EXTRACTION_DIR_NAME, *settings.keep, steps, facts);
  }
  facts.signature = staging.signature;
  if (!staged) {
    facts.failed_step = step_name(staging.step);
    facts.error = std::move(staged.error());
    return;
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
  const std::array<std::string, 2> addresses = manifest_addresses(settings.installer.source);
  const InstallerManifest* manifest = facts.lookup ? &facts.lookup->manifest : nullptr;
  Json report;
  report["ok"] = !facts.error;
  report["step"] = facts.error ? Json(facts.failed_step) : Json(nullptr);
  report["message"] = facts.error ? Json(facts.error->one_line()) : Json(nullptr);
  report["failure_line"] =
      facts.error ? Json(failure_line(facts.error->one_line())) : Json(nullptr);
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
  const CheckSettings settings = TRY(read_settings(arguments));

  const Steps steps(settings.json);
  Facts facts;
  check_release(settings, steps, facts);

  if (settings.json) {
    const std::string object =
        json_report(settings, facts).dump(2, ' ', false, Json::error_handler_t::replace);
    std::fprintf(stdout, "%s\n", object.c_str());
  } else if (!facts.error) {
    std::fprintf(stdout, "%s\n", ok_line(settings, facts).c_str());
  } else {
    std::fprintf(stdout, "FAILED in %s: %s\n", facts.failed_step.c_str(),
                 facts.error->one_line().c_str());
  }
  std::fflush(stdout);
  if (!facts.error) return {};
  // the line the installer's worker writes, as it writes it
  write_failure_line(facts.error->one_line());
  return tl::unexpected(CommandFailure{EXIT_FAILED, facts.error->one_line(), true});
}

}  // namespace

const Command CHECK_COMMAND{"check", "install the live release as a dry run, short of Applications",
                            USAGE, OPTIONS, run};

}  // namespace velmarion::release_tool
