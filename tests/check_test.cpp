// velmarion-release check run as a child against a loopback release service, against nginx and
// through tinyproxy: its verdict and message for good and broken releases, always the same as
// what the installer's own run reports for the same release, its JSON report, the warning when
// the channel and the API disagree, and its progress bar on a terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>

#include <nlohmann/json.hpp>

#include "base/channel.hpp"
#include "base/failure_line.hpp"
#include "e2e/real_peers.hpp"
#include "support/spawned_process.hpp"
#include "install/process.hpp"
#include "release/pipeline.hpp"
#include "support/bundle_fixture.hpp"
#include "support/files.hpp"
#include "support/paths.hpp"
#include "support/release_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/signing.hpp"
#include "support/terminal.hpp"
#include "support/test_settings.hpp"

namespace velmarion {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::material;

// Guards against a hung program on a loaded machine; nothing here is a measurement.
constexpr auto PATIENCE = 120s;

fs::path tool() { return testing::binary_dir() / "velmarion-release"; }

// The archive goes through a file because write_package writes to a path. The file is removed once
// its bytes are read, so a test can call this several times with the same directory, as the broken
// releases do for their good, wrongly identified and nested packages.
std::string package_with(const fs::path& directory, const testing::BundleOptions& options = {}) {
  const fs::path file = directory / "package.tar.gz";
  testing::write_package(file, options);
  std::string bytes = testing::read_file(file);
  fs::remove(file);
  return bytes;
}

// A valid package whose bundle also holds `padding` bytes that do not compress.
std::string padded_package(const fs::path& directory, std::size_t padding) {
  // The bundle is built in a folder of its own because tar is run with -C on it and given the bare
  // name Velmarion.app. That puts the bundle at the top of the archive. A bundle one folder deeper
  // is refused, as the nested case further down shows.
  const fs::path stage = directory / "stage";
  fs::create_directories(stage);
  const fs::path bundle = testing::write_bundle(stage);
  testing::write_file(bundle / "Contents" / "padding.bin", testing::random_bytes(padding, 9));
  const fs::path file = directory / "padded.tar.gz";
  Result<ChildResult> tar = run_child("/usr/bin/tar", {"-C", stage, "-czf", file, "Velmarion.app"},
                                      StreamMode::Null, StreamMode::Null, StreamMode::Inherit);
  // Without this check a failed tar would surface later as a puzzling download or unpack failure.
  // An exception is used because a function that returns a value cannot hold a gtest ASSERT; gtest
  // reports the exception as a failure of the running test.
  if (!tar || !tar->success()) throw std::runtime_error("tar could not make the padded package");
  std::string bytes = testing::read_file(file);
  fs::remove_all(stage);
  fs::remove(file);
  return bytes;
}

// A line feed ends a line and does not start another, so "a\nb\n" gives "a" and "b" with no empty
// third entry, while "a\n\nb" keeps the empty line in the middle. Empty text gives no lines. For a
// last line without a line feed, `end` is npos and substr stops at the end of the text.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// A program that printed nothing yields an empty string here, so the comparison in the caller
// fails with a readable message. Calling back() on an empty vector would be undefined behaviour.
std::string last_line(const std::string& text) {
  const std::vector<std::string> lines = lines_of(text);
  return lines.empty() ? std::string() : lines.back();
}

// `text` as a regular expression that matches it literally.
std::string escaped(const std::string& text) {
  // In the replacement, $& stands for the matched character and the backslash before it is
  // literal, so "2.4.1" becomes "2\.4\.1". The API address needs this most: an unescaped
  // "latest?target" would make the t optional and would not match the question mark itself.
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// A missing directory counts as a failure, not as empty: is_directory is asked first, and it also
// keeps directory_iterator from throwing on a path that is not there. Callers thus learn that the
// folder still exists and that nothing was left in it.
bool is_empty_directory(const fs::path& directory) {
  return fs::is_directory(directory) && fs::directory_iterator(directory) == fs::directory_iterator();
}

using testing::bytes_answer;
using testing::ReleaseService;
using testing::status_answer;

// How one run of the check ended, with complete copies of both its output streams. The copies
// matter because the next run in the same test writes to the same two log files.
struct CheckRun {
  testing::ChildEnd end;
  std::string out;
  std::string err;
};

// Runs the same release through two programs: the check as a child process, and the installer's
// pipeline inside the test process. Each has its own temporary directory, so leftovers can be
// traced to the one that made them. gtest builds a new fixture for each test, so tests share no
// files.
class Check : public ::testing::Test {
 protected:
  // The temporary directories have to exist beforehand, since a TMPDIR that does not exist is
  // itself one of the failures tested. The logs lie outside "tmp" because the check's own output
  // files would otherwise make that folder look littered.
  void SetUp() override {
    for (const char* name : {"tmp", "home", "installer-tmp", "logs"}) {
      fs::create_directories(scratch_.path() / name);
    }
  }

  fs::path path(const std::string& name) const { return scratch_.path() / name; }

  // The check with the test key and the test root, in a temporary directory of its own.
  CheckRun run_check(std::vector<std::string> arguments,
                     std::vector<std::pair<std::string, std::optional<std::string>>> environment = {}) {
    // Inserted at the front so that the subcommand comes first and the test's own options follow.
    // With the overload below, a full command line reads: check, --roots, --public-key, --channel,
    // --api, then extras such as --json.
    arguments.insert(arguments.begin(), {"check", "--roots", material("test-ca.pem").string(),
                                         "--public-key", material("test-release.pub").string()});
    testing::SpawnOptions options;
    options.arguments = std::move(arguments);
    // the check's own temporary directory, unless the test names another
    options.environment = {{"TMPDIR", path("tmp").string()}};
    // Appended after the default entry, so a TMPDIR given by a test comes later in the list than
    // the fixture's own. The case with a missing temporary directory depends on this order.
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    // Both streams go to files, which can be read in full after the program has ended. With pipes,
    // something would have to drain them during the run, or a full pipe could block the child.
    options.standard_output = path("logs/check.out");
    options.standard_error = path("logs/check.err");
    testing::SpawnedProcess check(tool(), options);
    const std::optional<testing::ChildEnd> end = check.wait_for_end(PATIENCE);
    if (!end) throw std::runtime_error("the check did not end");
    return {*end, testing::read_file(options.standard_output),
            testing::read_file(options.standard_error)};
  }
  CheckRun run_check(const ReleaseService& service, std::vector<std::string> arguments = {}) {
    // The service's addresses go in front of the caller's options, and the other overload then
    // puts the subcommand and the test key and root in front of these.
    arguments.insert(arguments.begin(), {"--channel", service.channel(), "--api", service.api()});
    return run_check(std::move(arguments));
  }

  // What the installer's own run reports for the release at these addresses: its Failed text,
  // or nothing when it installed. It runs in this process with the test key and root.
  std::optional<std::string> installer_report(const std::string& channel, const std::string& api,
                                              const std::optional<fs::path>& tmpdir_in = {}) {
    // The pipeline reads its addresses and folders from this process's environment, so they are
    // set here for the length of the call and go out of force when the guards are destroyed. HOME
    // points into the scratch directory, which keeps the installed application out of the real
    // user's Applications folder.
    testing::ScopedEnv channel_variable("VELMARION_INSTALLER_CHANNEL_URL", channel);
    testing::ScopedEnv api_variable("VELMARION_INSTALLER_API_URL", api);
    testing::ScopedEnv home("HOME", path("home").string());
    testing::ScopedEnv tmpdir("TMPDIR", tmpdir_in.value_or(path("installer-tmp")).string());
    testing::ScopedEnv mark(testing::LAUNCH_MARK_VARIABLE, path("launched").string());
    // Nothing reads the events, but the receiver has to stay in scope until the pipeline returns:
    // once it is gone, send() reports failure, and the run would no longer resemble one with an
    // open window.
    auto [sender, receiver] = make_event_channel();
    const Status result = run_install_pipeline(sender, testing::test_settings());
    // Checked before the result is looked at, so a successful and a failed run are both held to
    // leaving no temporary files.
    EXPECT_TRUE(is_empty_directory(path("installer-tmp")));
    if (result) return std::nullopt;
    return result.error().one_line();
  }
  std::optional<std::string> installer_report(const ReleaseService& service) {
    return installer_report(service.channel(), service.api());
  }

  // A failed check: exit 1, the installer's message as the last line on standard output (with
  // the step it failed in), its failure line last on standard error, and nothing left behind.
  void expect_failure(const CheckRun& run, const std::string& step, const std::string& message) {
    // The two last lines carry the same message behind different prefixes, one naming the step and
    // one fixed. Only the last line is compared because progress and warnings may come before it.
    // Both outputs are attached to the first expectation, since an unexpected exit status is best
    // explained by them.
    EXPECT_TRUE(run.end.exited_with(1)) << run.out << run.err;
    EXPECT_EQ(last_line(run.out), "FAILED in " + step + ": " + message) << run.out;
    EXPECT_EQ(last_line(run.err), std::string(FAILURE_LINE_PREFIX) + message) << run.err;
    EXPECT_TRUE(is_empty_directory(path("tmp")));
  }

  // A good check: exit 0, an OK line with the facts, nothing on standard error, nothing left.
  void expect_ok(const CheckRun& run, const InstallerManifest& manifest, const std::string& address) {
    EXPECT_TRUE(run.end.exited_with(0)) << run.out << run.err;
    // The version and the address are escaped because they contain dots and, for the API, a
    // question mark. The path before test-ca.pem is left open, as it depends on where the sources
    // lie. regex_match has to cover the whole line, so any additional text in it fails the test.
    const std::regex ok("OK: Velmarion " + escaped(manifest.version) + " from " + escaped(address) + ": " +
                        std::to_string(manifest.size) + " bytes, SHA-256 " + manifest.sha256 +
                        ", signed by key D9B3D0E6040CBD02 \\(given with --public-key\\), trusted "
                        "comment \"timestamp:1760000000\tfile:Velmarion\\.app\\.tar\\.gz\", bundle "
                        "com\\.dorvanek\\.desktop; TLS trusted .*test-ca\\.pem, not the built-in roots");
    EXPECT_TRUE(std::regex_match(last_line(run.out), ok)) << run.out;
    // Warnings belong on standard output: a check that passes with a warning must still leave
    // standard error empty.
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(is_empty_directory(path("tmp")));
  }

  // Being a fixture member, it outlives the local variables of a test body. Servers and proxies
  // started there, which keep their files in this directory, are destroyed before the directory
  // is.
  testing::ScratchDir scratch_;
};

// Covers the whole path of a valid release: the plain report, the installer's run on the same
// service, then --keep with a new folder and with one that exists. Channel and API give the same
// manifest, so no warning may appear.
TEST_F(Check, AGoodReleasePassesAsTheInstallerInstallsItAndKeepsTheBundleWhenAsked) {
  ReleaseService service;
  const std::string package = package_with(scratch_.path());
  const InstallerManifest manifest = testing::signed_manifest(package, service.package_url());
  service.on_channel = testing::manifest_answer(manifest);
  service.on_api = testing::manifest_answer(manifest);
  service.on_package = bytes_answer(package);

  const CheckRun run = run_check(service);
  expect_ok(run, manifest, service.url("/channel/darwin-x86_64.json"));
  // each step on its own line, in the installer's order, the download reported when not on a
  // terminal as plain lines that end at 100 %
  std::vector<std::string> steps;
  // The part before the first colon names the step; a line without a colon is taken whole. Since
  // the full list is compared, an added "warning: ..." line or one more download line fails the
  // test as surely as a missing step.
  for (const std::string& line : lines_of(run.out)) steps.push_back(line.substr(0, line.find(':')));
  const std::vector<std::string> expected = {"lookup",   "roots",    "key",    "lookup",
                                             "api",      "download", "download", "download",
                                             "verify",   "verify",   "unpack", "bundle", "OK"};
  EXPECT_EQ(steps, expected) << run.out;
  EXPECT_NE(run.out.find("api: " + service.api() +
                         "/v1/desktop/installer/latest?target=darwin&arch=x86_64&channel=stable "
                         "names the same release\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("(100 %)"), std::string::npos) << run.out;
  // No text means that the installer finished. The next line confirms that the bundle really
  // landed under the scratch HOME.
  EXPECT_EQ(installer_report(service), std::nullopt);
  EXPECT_TRUE(fs::is_regular_file(path("home/Applications/Velmarion.app/Contents/Info.plist")));

  // --keep: the unpacked bundle stays for a look; the temporary folder still goes
  const CheckRun kept = run_check(service, {"--keep", path("kept").string()});
  expect_ok(kept, manifest, service.url("/channel/darwin-x86_64.json"));
  EXPECT_TRUE(fs::is_regular_file(path("kept/Velmarion.app/Contents/MacOS/dorvanek-desktop-shell")));
  EXPECT_NE(kept.out.find("keep: the unpacked files are in " + path("kept").string()),
            std::string::npos);
  // a folder that exists already is bad usage, before any request
  const int requests = service.package_requests();
  const CheckRun again = run_check(service, {"--keep", path("kept").string()});
  EXPECT_TRUE(again.end.exited_with(2)) << again.err;
  EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
  EXPECT_EQ(service.package_requests(), requests);
}

// One release for each way the installer fails before it would touch Applications.
struct BrokenRelease {
  // Shown with each failure through SCOPED_TRACE, so the output tells which case of the loop went
  // wrong.
  std::string name;
  // Sets what the service answers; the manifest is signed for `package` and points at it.
  std::function<void(ReleaseService&, InstallerManifest&, std::string& package)> arrange;
  // Compared with the step in the plain FAILED line and with the "step" field of the JSON report.
  // The installer's own text does not name it.
  std::string step;
  // Only the start is fixed because the rest can hold an address with a port that changes from run
  // to run. The full text is still compared, between the installer and the check.
  std::string message_start;  // the start of the installer's message
  std::string api = "";       // in place of the service's API address
  // Has to reach both programs: the installer gets the folder as an argument of installer_report,
  // the check as an environment entry.
  bool no_temporary_directory = false;  // TMPDIR names a folder that does not exist
};

// Each case starts from a valid release and spoils one thing. The installer runs first and its
// message becomes the expected text for the check, once in plain form and once as JSON. The table
// itself fixes only the step and the start of the message, so the two programs cannot drift apart
// unnoticed.
TEST_F(Check, EachBrokenReleaseFailsWithTheInstallersOwnMessage) {
  const std::string good = package_with(scratch_.path());
  const auto other_key = testing::load_secret_key(material("other-release.key"));
  testing::BundleOptions wrong_identifier;
  wrong_identifier.identifier = "com.dorvanek.desktop.beta";
  const std::string wrong_identifier_package = package_with(scratch_.path(), wrong_identifier);
  testing::BundleOptions nested;
  nested.wrapper = "release";
  const std::string nested_package = package_with(scratch_.path(), nested);
  // Makes an arrange function that swaps in other package bytes and signs them afresh, keeping the
  // address and version. Size, hash and signature then all fit, so the run gets past verification
  // and fails at unpacking or at the bundle. The bytes are captured by copy because the returned
  // function outlives the argument, which may be a temporary.
  const auto resigned = [](const std::string& bytes) {
    return [bytes](ReleaseService&, InstallerManifest& m, std::string& package) {
      package = bytes;
      m = testing::signed_manifest(bytes, m.url, m.version);
    };
  };

  const std::vector<BrokenRelease> cases = {
      {"the channel and the API both fail",
       [](ReleaseService& s, InstallerManifest&, std::string&) {
         // Both sources have to fail here. With the channel alone failing, the installer would
         // take the release from the API and go on.
         s.on_channel = status_answer(404, "Not Found");
         s.on_api = status_answer(503, "Service Unavailable");
       },
       "lookup", "无法获取有效的 Stable 安装包：https://127.0.0.1:"},
      {"the channel fails and the API is not HTTPS",
       [](ReleaseService& s, InstallerManifest&, std::string&) {
         s.on_channel = status_answer(500, "Internal Server Error");
       },
       "lookup", "发布服务必须使用 HTTPS", "http://localhost:1"},
      {"a manifest with a plain HTTP package address",
       [](ReleaseService& s, InstallerManifest& m, std::string&) {
         m.url = "http" + m.url.substr(5);
         s.on_channel = testing::manifest_answer(m);
       },
       "lookup", "无法获取有效的 Stable 安装包："},
      {"a manifest that is not JSON",
       [](ReleaseService& s, InstallerManifest&, std::string&) {
         // The status is 200, so the request itself succeeds and the body is what makes the answer
         // unusable.
         s.on_channel = [](testing::Connection& c) { c.respond(200, "OK", "<html>stale</html>"); };
       },
       "lookup", "无法获取有效的 Stable 安装包："},
      {"a temporary directory that does not exist", [](ReleaseService&, InstallerManifest&, std::string&) {},
       "workspace", "无法创建临时安装目录: ", "", true},
      {"a signature that is not Base64",
       [](ReleaseService&, InstallerManifest& m, std::string&) { m.signature = "not*base64"; },
       "verify", "安装包签名 Base64 格式无效"},
      {"a package that is not there",
       [](ReleaseService& s, InstallerManifest&, std::string&) {
         s.on_package = status_answer(404, "Not Found");
       },
       "download", "安装包下载失败: HTTP status client error (404 Not Found) for url (https://"},
      {"a package of another length",
       [](ReleaseService& s, InstallerManifest&, std::string& p) { s.on_package = bytes_answer(p + "x"); },
       "download", "安装包服务器返回的大小不一致"},
      {"a package uploaded half",
       [](ReleaseService& s, InstallerManifest&, std::string& p) {
         // Sent chunked, the answer carries no Content-Length, so the missing half cannot be
         // noticed from the headers and shows only when the body ends early. The half is stored
         // inside the handler because it is sent later, after arrange has returned.
         s.on_package = [half = p.substr(0, p.size() / 2)](testing::Connection& c) {
           testing::send_chunked(c, half);
         };
       },
       "download", "安装包下载不完整"},
      {"a package that runs past its size",
       [](ReleaseService& s, InstallerManifest&, std::string& p) {
         // Chunked again, so that the excess is found by counting the bytes received. With a
         // Content-Length the run would already stop at the size comparison, as in the case of
         // another length.
         s.on_package = [longer = p + std::string(200000, 'x')](testing::Connection& c) {
           testing::send_chunked(c, longer);
         };
       },
       "download", "安装包超过预期大小"},
      {"a package altered after signing",
       [](ReleaseService& s, InstallerManifest&, std::string& p) {
         std::string altered = p;
         // Flips a single bit in the middle; XOR with 0x10 always changes the byte, for example
         // 0x41 to 0x51. The length stays the same, so the size checks pass and the hash in the
         // manifest is the first thing that no longer fits.
         altered[altered.size() / 2] = static_cast<char>(altered[altered.size() / 2] ^ 0x10);
         s.on_package = bytes_answer(altered);
       },
       "verify", "安装包 SHA-256 校验失败"},
      {"a package signed with another key",
       [&](ReleaseService&, InstallerManifest& m, std::string& p) {
         // The other key signs the very bytes that are served, so size and SHA-256 are right and
         // only the signature can fail.
         m.signature = testing::manifest_signature_field(
             testing::signature_file(testing::sign(other_key, testing::bytes_of(p))));
       },
       "verify", "无法初始化安装包签名校验: "},
      {"a package that is no archive", resigned(testing::random_bytes(200000, 3)), "unpack",
       "Velmarion 解压失败"},
      {"a bundle with another identifier", resigned(wrong_identifier_package), "bundle",
       "安装包中的应用标识不正确"},
      {"a bundle inside a folder", resigned(nested_package), "bundle",
       "安装包中缺少 Velmarion.app"},
  };
  for (const BrokenRelease& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service for each case, so that no handler set by one case answers requests of the
    // next.
    ReleaseService service;
    std::string package = good;
    InstallerManifest manifest = testing::signed_manifest(package, service.package_url());
    c.arrange(service, manifest, package);
    // The defaults are filled in after arrange has run. A case that only edits the manifest or the
    // package thus gets its edited version served, and a case that set a handler itself keeps it.
    if (!service.on_channel) service.on_channel = testing::manifest_answer(manifest);
    if (!service.on_package) service.on_package = bytes_answer(package);
    const std::string api = c.api.empty() ? service.api() : c.api;
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    std::optional<fs::path> tmpdir;
    if (c.no_temporary_directory) {
      tmpdir = path("missing");
      environment.emplace_back("TMPDIR", tmpdir->string());
    }

    const std::optional<std::string> installer = installer_report(service.channel(), api, tmpdir);
    // Fatal because the text is dereferenced right below. It leaves the whole test, so the cases
    // after this one do not run.
    ASSERT_TRUE(installer.has_value()) << "the installer installed it";
    // Searching backwards from position 0 can match only at the very start, so this is a
    // starts-with test that does not scan the whole message.
    EXPECT_EQ(installer->rfind(c.message_start, 0), 0u) << *installer;
    const CheckRun run = run_check({"--channel", service.channel(), "--api", api}, environment);
    expect_failure(run, c.step, *installer);

    // the JSON report names the same step and message, and the failure line ends standard error
    const CheckRun json =
        run_check({"--channel", service.channel(), "--api", api, "--json"}, environment);
    EXPECT_TRUE(json.end.exited_with(1)) << json.out << json.err;
    // parse() throws when anything but one JSON value is on standard output, so progress lines
    // mixed into the report would fail the test here.
    const auto report = nlohmann::json::parse(json.out);
    EXPECT_EQ(report["ok"], false);
    EXPECT_EQ(report["step"], c.step);
    EXPECT_EQ(report["message"], *installer);
    EXPECT_EQ(report["failure_line"], std::string(FAILURE_LINE_PREFIX) + *installer);
    EXPECT_EQ(last_line(json.err), std::string(FAILURE_LINE_PREFIX) + *installer) << json.err;
    EXPECT_TRUE(is_empty_directory(path("tmp")));
  }
}

// Two situations that the installer passes over in silence and the check must point out, although
// both releases are good: an API that names another release, and a channel that fails so that the
// API's release is used. In each, the check still has to pass and the installer still has to
// install.
TEST_F(Check, WarnsWhenTheChannelAndTheApiNameDifferentReleasesOrTheChannelFails) {
  ReleaseService service;
  const std::string package = package_with(scratch_.path());
  const InstallerManifest manifest = testing::signed_manifest(package, service.package_url());
  // This content gives the API's manifest its own size and hash. The manifest also has another
  // version and address, so all four compared fields differ and the warning has to list each one.
  const std::string older = testing::random_bytes(1000, 5);
  InstallerManifest stale = testing::signed_manifest(older, service.url("/files/old.tar.gz"), "2.4.0");
  service.on_channel = testing::manifest_answer(manifest);
  service.on_api = testing::manifest_answer(stale);
  service.on_package = bytes_answer(package);

  // the installer takes the channel's release and never asks the API; the check says both
  const CheckRun run = run_check(service);
  // Passing with the channel's address shows which of the two manifests was used. The stale one
  // names different bytes and could not have matched the package served.
  expect_ok(run, manifest, service.url("/channel/darwin-x86_64.json"));
  const std::string warning =
      "warning: the channel and the API name different releases: version: channel 2.4.1, API "
      "2.4.0; url: channel " + manifest.url + ", API " + stale.url + "; size: channel " +
      std::to_string(manifest.size) + ", API 1000; sha256: channel " + manifest.sha256 +
      ", API " + stale.sha256 + "\n";
  EXPECT_NE(run.out.find(warning), std::string::npos) << run.out;
  EXPECT_EQ(installer_report(service), std::nullopt);

  // the channel fails: the installer goes on silently with the API's release, the check warns
  ReleaseService fallback;
  const InstallerManifest from_api = testing::signed_manifest(package, fallback.package_url());
  fallback.on_channel = status_answer(404, "Not Found");
  fallback.on_api = testing::manifest_answer(from_api);
  fallback.on_package = bytes_answer(package);
  const std::string api_address =
      fallback.api() + "/v1/desktop/installer/latest?target=darwin&arch=x86_64&channel=stable";
  const CheckRun fell_back = run_check(fallback);
  // The expected address is now that of the API, query included, because the OK line names the
  // source the manifest came from.
  expect_ok(fell_back, from_api, api_address);
  EXPECT_NE(fell_back.out.find("warning: the channel fails and the installer takes the release "
                               "from the API: " + fallback.channel() + "/darwin-x86_64.json: "
                               "HTTP status client error (404 Not Found)"),
            std::string::npos)
      << fell_back.out;
  EXPECT_EQ(installer_report(fallback), std::nullopt);
}

TEST_F(Check, JsonReportsTheSameFactsAsOneObject) {
  ReleaseService service;
  const std::string package = package_with(scratch_.path());
  const InstallerManifest manifest = testing::signed_manifest(package, service.package_url());
  InstallerManifest other = manifest;
  // Address, size and hash stay equal, so the warning in the report must name the version alone.
  other.version = "2.5.0-rc1";
  service.on_channel = testing::manifest_answer(manifest);
  service.on_api = testing::manifest_answer(other);
  service.on_package = bytes_answer(package);

  const CheckRun good = run_check(service, {"--json"});
  EXPECT_TRUE(good.end.exited_with(0)) << good.out << good.err;
  const auto report = nlohmann::json::parse(good.out);  // one object and nothing else
  EXPECT_EQ(report["ok"], true);
  EXPECT_EQ(report["step"], nullptr);
  EXPECT_EQ(report["message"], nullptr);
  EXPECT_EQ(report["version"], "2.4.1");
  EXPECT_EQ(report["address"], service.url("/channel/darwin-x86_64.json"));
  EXPECT_EQ(report["url"], manifest.url);
  EXPECT_EQ(report["size"], manifest.size);
  EXPECT_EQ(report["sha256"], manifest.sha256);
  EXPECT_EQ(report["key_id"], "D9B3D0E6040CBD02");
  EXPECT_EQ(report["trusted_comment"], "timestamp:1760000000\tfile:Velmarion.app.tar.gz");
  EXPECT_EQ(report["bundle_identifier"], "com.dorvanek.desktop");
  EXPECT_EQ(report["roots"], material("test-ca.pem").string());
  // The entry is the plain sentence, without the "warning: " prefix that the text report puts in
  // front. Comparing the whole array also rules out a second warning.
  EXPECT_EQ(report["warnings"],
            nlohmann::json::array({"the channel and the API name different releases: version: "
                                   "channel 2.4.1, API 2.5.0-rc1"}));
  EXPECT_TRUE(is_empty_directory(path("tmp")));

  ReleaseService gone;
  const InstallerManifest gone_manifest = testing::signed_manifest(package, gone.package_url());
  gone.on_channel = testing::manifest_answer(gone_manifest);
  gone.on_package = status_answer(410, "Gone");
  const CheckRun failed = run_check(gone, {"--json"});
  EXPECT_TRUE(failed.end.exited_with(1));
  const auto failure = nlohmann::json::parse(failed.out);
  const std::string message =
      "安装包下载失败: HTTP status client error (410 Gone) for url (" + gone_manifest.url + ")";
  EXPECT_EQ(failure["ok"], false);
  EXPECT_EQ(failure["step"], "download");
  EXPECT_EQ(failure["message"], message);
  EXPECT_EQ(failure["failure_line"], std::string(FAILURE_LINE_PREFIX) + message);
  // The report keeps what was known when the run stopped. The manifest had been read, so the
  // version is there; the signature had not been checked yet, so the key is null.
  EXPECT_EQ(failure["version"], "2.4.1");
  EXPECT_EQ(failure["key_id"], nullptr);
  // The whole stream is compared, not just its last line: in JSON mode the failure line is all
  // that standard error may hold.
  EXPECT_EQ(failed.err, std::string(FAILURE_LINE_PREFIX) + message + "\n");
  EXPECT_EQ(installer_report(gone), message);
}

TEST_F(Check, OnATerminalTheDownloadShowsABarThatUpdatesAndEndsAtOneHundredPercent) {
  ReleaseService service;
  // 3 MiB of padding that does not compress, sent slowly: several progress events, a second long
  const std::string package = padded_package(scratch_.path(), 3 << 20);
  const InstallerManifest manifest = testing::signed_manifest(package, service.package_url());
  service.on_channel = testing::manifest_answer(manifest);
  service.on_package = [&package](testing::Connection& c) {
    c.write_head(200, "OK", "Content-Length: " + std::to_string(package.size()) + "\r\n");
    // The padding alone makes 3145728 / 131072 = 24 pieces, and with 40 ms after each the download
    // takes about a second, long enough for the bar to be redrawn. The last piece may be shorter,
    // as substr stops at the end. The handler gives up as soon as a write or a pause reports
    // false.
    for (std::size_t at = 0; at < package.size(); at += 131072) {
      if (!c.write(std::string_view(package).substr(at, 131072)) || !c.pause(40ms)) return;
    }
  };
  // the terminal the check gets is 80 columns wide, as a terminal without a size reports
  testing::ScopedEnv tmpdir("TMPDIR", path("tmp").string());
  testing::ScopedEnv term("TERM", "xterm");
  // run_check would not do here: it sends the output to files, and the bar is drawn only on a
  // terminal. The command line is therefore spelled out in full, and TMPDIR and TERM are set in
  // this process for the child to take over.
  const testing::TerminalRun run = testing::run_on_terminal(
      tool(), {"check", "--channel", service.channel(), "--api", service.api(), "--roots",
               material("test-ca.pem").string(), "--public-key", material("test-release.pub").string()},
      {});
  ASSERT_TRUE(run.exited_with(0)) << run.output;

  // The bar is redrawn in place: each drawing starts with a carriage return and clears the rest
  // of the line. Its figures grow and the last drawing, ended by a line feed, is at 100 %.
  std::vector<unsigned> percents;
  std::string last;
  // Group 1 is the visible text of one drawing, without the carriage return and the closing escape
  // sequence, so its length is the width on screen. Group 2 is the number: a drawing with "(48 %)"
  // yields 48. Excluding \r and \n keeps a match from running into the next drawing.
  const std::regex drawing("\r(\\[[# ]+\\] [^\r\n]*?\\(([0-9]+) %\\)[^\r\n]*?)\x1b\\[K");
  for (auto it = std::sregex_iterator(run.output.begin(), run.output.end(), drawing);
       it != std::sregex_iterator(); ++it) {
    percents.push_back(static_cast<unsigned>(std::stoul((*it)[2])));
    last = (*it)[1];
    EXPECT_LT((*it)[1].length(), 80u) << "a drawing wider than the terminal wraps";
  }
  // Fatal because front() and back() below need a filled vector. Three drawings at least also show
  // that the bar moved and was not printed just once at the end.
  ASSERT_GE(percents.size(), 3u) << run.output;
  // Equal neighbours are allowed, since two drawings can fall within the same percent.
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << run.output;
  EXPECT_LT(percents.front(), 100u);
  EXPECT_EQ(percents.back(), 100u);
  // The finished bar holds only # between its brackets, and both sizes read 3.x MiB: the padding
  // plus the small bundle. The time pattern accepts up to nine seconds.
  EXPECT_TRUE(std::regex_search(last, std::regex("^\\[#+\\] 3\\.[0-9] MiB of 3\\.[0-9] MiB \\(100 %\\), "
                                                 "[0-9.]+ [KM]iB/s, done in 0:0[0-9]$")))
      << last;
  // The program ends the line with a line feed, which the terminal passes on as \r\n. Without it,
  // the next step would be written over the finished bar.
  EXPECT_NE(run.output.find(last + "\x1b[K\r\n"), std::string::npos) << "the bar's line is not ended";
  EXPECT_NE(run.output.find("\r\nverify: "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\r\nOK: Velmarion 2.4.1 from "), std::string::npos) << run.output;
  EXPECT_TRUE(is_empty_directory(path("tmp")));
}

// The release folder as a publisher uploads it, served by nginx and reached through tinyproxy.
TEST_F(Check, AGoodReleaseServedByNginxOverHttp2PassesDirectlyAndThroughAConnectProxy) {
  const fs::path root = path("release");
  fs::create_directories(root / "channel");
  fs::create_directories(root / "files");
  const std::string package = package_with(scratch_.path());
  testing::write_file(root / "files" / "Velmarion.app.tar.gz", package);
  testing::NginxServer nginx(root, material("loopback.pem"), material("loopback-key.pem"),
                             path("nginx"));
  // The manifest contains the server's address with its port, so it can be signed only once the
  // server object exists. Its file is therefore added to the folder after nginx has been set up;
  // the package, which needs no address, is there before.
  const InstallerManifest manifest = testing::signed_manifest(package, nginx.url(ReleaseService::PACKAGE_PATH));
  testing::write_file(root / "channel" / "darwin-x86_64.json", testing::manifest_json(manifest));

  const std::string channel_address = nginx.url("/channel/darwin-x86_64.json");
  const CheckRun direct = run_check({"--channel", nginx.url("/channel"), "--api", nginx.url("/api")});
  expect_ok(direct, manifest, channel_address);
  // The release folder has no "api" part, so that request gets a 404. The check has to mention it
  // and still pass, because the channel alone is enough for the installer.
  EXPECT_NE(direct.out.find("HTTP status client error (404 Not Found)"), std::string::npos)
      << "nginx has no API: " << direct.out;
  EXPECT_NE(nginx.access_log().find("HTTP/2.0 GET /files/Velmarion.app.tar.gz 200\n"),
            std::string::npos)
      << nginx.access_log();
  EXPECT_EQ(installer_report(nginx.url("/channel"), nginx.url("/api")), std::nullopt);

  testing::TinyProxy proxy(path("tinyproxy"));
  // The other proxy variables are given without a value so that settings of the machine running
  // the suite do not interfere. A no_proxy that covers the loopback address, for example, would
  // let the request go around the proxy.
  const CheckRun proxied = run_check(
      {"--channel", nginx.url("/channel"), "--api", nginx.url("/api")},
      {{"HTTPS_PROXY", proxy.url()}, {"https_proxy", std::nullopt}, {"no_proxy", std::nullopt},
       {"NO_PROXY", std::nullopt}});
  expect_ok(proxied, manifest, channel_address);
  const std::string tunnel = "CONNECT " + nginx.url("").substr(std::string("https://").size());
  EXPECT_NE(proxy.log().find(tunnel), std::string::npos) << proxy.log();

  // the installer's own run through the same proxy
  testing::ScopedEnv via_proxy("HTTPS_PROXY", proxy.url());
  testing::ScopedEnv no_proxy("no_proxy", std::nullopt);
  testing::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
  EXPECT_EQ(installer_report(nginx.url("/channel"), nginx.url("/api")), std::nullopt);
}

// The nginx configuration that docs/publishing.md shows, put where the page says on Debian's own
// nginx, with only the substitutions the page names (the certificate paths, the two root folders,
// each server's port): `nginx -t` passes, and it serves a release, the API from its static file,
// that check passes.
TEST_F(Check, ThePublishingPagesNginxConfigurationLoadsAndServesARelease) {
  const std::string page = testing::read_file(testing::source_dir() / "docs" / "publishing.md");
  const std::size_t start = page.find("```nginx\n");
  ASSERT_NE(start, std::string::npos) << "the page shows no nginx configuration";
  // The opening fence with its line feed is nine characters long, so start + 9 is the first
  // character of the configuration. The search for the closing fence starts there, and the length
  // leaves out the same nine characters.
  const std::size_t end = page.find("```\n", start + 9);
  std::string site = page.substr(start + 9, end - start - 9);

  const int download_port = testing::free_loopback_port();
  // Both servers of the configuration listen on the same loopback address, so the ports have to
  // differ; the second is drawn again until it does.
  int api_port = testing::free_loopback_port();
  while (api_port == download_port) api_port = testing::free_loopback_port();
  const std::pair<std::string, std::string> substitutions[] = {
      {"listen 443 ssl http2;", "listen 127.0.0.1:" + std::to_string(download_port) + " ssl http2;"},
      {"listen 443 ssl http2;", "listen 127.0.0.1:" + std::to_string(api_port) + " ssl http2;"},
      {"/etc/ssl/velmarion/download-fullchain.pem", material("loopback.pem").string()},
      {"/etc/ssl/velmarion/download-key.pem", material("loopback-key.pem").string()},
      {"/etc/ssl/velmarion/api-fullchain.pem", material("loopback.pem").string()},
      {"/etc/ssl/velmarion/api-key.pem", material("loopback-key.pem").string()},
      {"root /srv/velmarion/download;", "root " + path("download").string() + ";"},
      {"root /srv/velmarion/api;", "root " + path("api").string() + ";"},
  };
  for (const auto& [from, to] : substitutions) {  // in order: the download server's port first
    // Each pair replaces the first occurrence only. The first two pairs look for the same text:
    // once the download server's line is rewritten it no longer contains "listen 443", so the
    // second pair finds the API server's line.
    const std::size_t at = site.find(from);
    // Ties the test to the page: if a line there is reworded, the test names the text it could not
    // find. Going on would call replace() with npos, which throws.
    ASSERT_NE(at, std::string::npos) << "the page's configuration has no '" << from << "'";
    site.replace(at, from.size(), to);
  }
  const fs::path configuration = testing::debian_nginx_configuration(site, path("nginx"));
  // With -t nginx only checks the configuration and exits. "-e stderr" sends its early error
  // messages to the captured stream, so the assertion below can show why a configuration was
  // refused.
  Result<ChildResult> test =
      run_child(testing::NGINX_PROGRAM, {"-t", "-c", configuration, "-e", "stderr"},
                StreamMode::Null, StreamMode::Capture, StreamMode::Capture);
  // The Result is tested before its value is used: if the program could not be started there is no
  // child result, and the error text is printed in place of its standard error.
  ASSERT_TRUE(test && test->success()) << (test ? test->err : test.error().one_line()) << site;

  // the folders as the page's comments lay them out
  const std::string package = package_with(scratch_.path());
  const std::string download = "https://127.0.0.1:" + std::to_string(download_port);
  const InstallerManifest manifest = testing::signed_manifest(
      package, download + "/vc/desktop/releases/2.4.1/Velmarion.app.tar.gz");
  const std::string manifest_text = testing::manifest_json(manifest);
  // This path has to mirror the one in the manifest's address above, version folder included,
  // because nginx maps the address straight onto the folder.
  const fs::path releases = path("download/vc/desktop/releases/2.4.1");
  fs::create_directories(releases);
  fs::create_directories(path("download/vc/desktop/channels/stable"));
  fs::create_directories(path("api/v1/desktop/installer"));
  testing::write_file(releases / "Velmarion.app.tar.gz", package);
  testing::write_file(path("download/vc/desktop/channels/stable/darwin-x86_64.json"), manifest_text);
  // The API's answer is a plain file named "latest". A query string plays no part in finding a
  // static file, so the request with target, arch and channel gets this file. It holds the same
  // text as the channel's manifest, so the two agree.
  testing::write_file(path("api/v1/desktop/installer/latest"), manifest_text);

  testing::NginxServer nginx(configuration, download_port, path("nginx"));
  const std::string channel = download + "/vc/desktop/channels/stable";
  const CheckRun run =
      run_check({"--channel", channel, "--api", "https://127.0.0.1:" + std::to_string(api_port)});
  expect_ok(run, manifest, channel + "/darwin-x86_64.json");
  // expect_ok alone would not prove this: a check also passes when the API answers 404, as with
  // the simpler server above. The log line shows that the API's server block found the static file
  // and answered 200 over HTTP/2.
  EXPECT_NE(nginx.access_log().find(
                "\"GET /v1/desktop/installer/latest?target=darwin&arch=x86_64&channel=stable HTTP/2.0\" 200"),
            std::string::npos)
      << "the API was not answered: " << nginx.access_log();
}

}  // namespace
}  // namespace velmarion
