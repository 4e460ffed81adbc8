/*
 * Runs the install pipeline end to end against a release service the fixture owns, then checks
 * what a run leaves behind: its Status, the stage numbers it sent and the files on disk. serve()
 * has to come before a run that is meant to find a release, since it signs the manifest and sets
 * both answers; run() then points the environment at the scratch folders for one call. The failure
 * tables share one fixture object, so each round serves again and resets what the round before may
 * have changed. The dry run goes through an observer that writes down what it is told, and its
 * list is compared with the step table.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "release/pipeline.hpp"
#include "support/bundle_fixture.hpp"
#include "support/events.hpp"
#include "support/files.hpp"
#include "support/release_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/test_settings.hpp"

namespace velmarion {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BundleOptions;

using testing::ScopedEnv;

// A home with an earlier installation, a temporary directory and a release service serving one
// package, all of it under a scratch folder whose name holds spaces and quotes.
class Pipeline : public ::testing::Test {
 public:
  void SetUp() override {
    // home_ and tmp_ both hang below this name, so HOME, TMPDIR and the path of the launch mark
    // all carry the spaces and quotes through a run.
    root_ = scratch_.path() / "it's a \"test\" dir";
    home_ = root_ / "home";
    tmp_ = root_ / "tmp";
    fs::create_directories(home_ / "Applications" / "Velmarion.app" / "Contents");
    // The marker tells the earlier copy from the new one. The installation test expects it gone
    // afterwards, so a served bundle must not hold a file of this name.
    testing::write_file(home_ / "Applications" / "Velmarion.app" / "Contents" / "old-marker", "old");
    fs::create_directories(tmp_);
  }

  // Makes the package from `options` and serves it with its manifest.
  void serve(const BundleOptions& options = {}) {
    // The failure tables call this once per case. The same file is written again and both answers
    // are replaced, which also undoes what the case before did to manifest_ or to the service.
    fs::path package_file = scratch_.path() / "package.tar.gz";
    testing::write_package(package_file, options);
    const std::string package = testing::read_file(package_file);
    // The version begins with a space and ends in a character of three UTF-8 bytes, so trimming or
    // re-encoding it anywhere on the way would show up in a comparison with manifest_.version.
    manifest_ = testing::signed_manifest(package, service_.package_url(), " 3.1.0-rc \xe2\x9c\x93");
    service_.on_channel = testing::manifest_answer(manifest_);
    service_.on_package = testing::bytes_answer(package);
  }

  // The variables are set through locals of this call, so a test that needs HOME unset or another
  // set of variables cannot use run() and builds its own environment.
  Status run(testing::PipelineOptions options = {}) {
    ScopedEnv channel("VELMARION_INSTALLER_CHANNEL_URL", service_.channel());
    ScopedEnv api("VELMARION_INSTALLER_API_URL", service_.api());
    ScopedEnv home("HOME", home_.string());
    // The override wins over tmp_, which lets a case put the workspace on another file system or
    // name a folder that does not exist.
    ScopedEnv tmpdir("TMPDIR", tmpdir_override_.value_or(tmp_).string());
    ScopedEnv mark(testing::LAUNCH_MARK_VARIABLE, (root_ / "launched").string());
    // Replaces the limits a caller may have put into `options`; a case can change the tools
    // through them, but not the timeouts.
    options.limits = ClientLimits{2000ms, 5000ms};
    auto [sender, receiver] = make_event_channel();
    Status result = testing::run_pipeline(sender, options);
    std::vector<std::size_t> stages = testing::waiting_stages(receiver);
    // Appended, not assigned: a test that runs more than once and looks at events_ has to clear it
    // before each run.
    events_.insert(events_.end(), stages.begin(), stages.end());
    return result;
  }

  // Tells that the old copy stands at the target now. It does not tell whether the copy never
  // moved or was moved aside and brought back.
  bool earlier_copy_in_place() const {
    return testing::read_file(home_ / "Applications" / "Velmarion.app" / "Contents" / "old-marker") == "old";
  }
  // symlink_status looks at the entry itself, so a link that leads nowhere would count as a backup
  // too.
  bool backup_exists() const {
    return fs::exists(fs::symlink_status(home_ / "Applications" / ".Velmarion.app.previous"));
  }
  // `directory` has to exist, because this form of directory_iterator throws on a missing one.
  bool workspace_left(const fs::path& directory) const {
    for (const auto& entry : fs::directory_iterator(directory)) {
      // rfind with position 0 can match only at the very beginning, which makes it a prefix test:
      // "velmarion-installer-x" counts, "my-velmarion-installer-x" does not.
      if (entry.path().filename().string().rfind("velmarion-installer-", 0) == 0) return true;
    }
    return false;
  }

  // The settings a dry run takes: the test settings with the service's addresses.
  InstallerSettings service_settings() const {
    // The dry run gets its addresses through these settings, so its test sets TMPDIR and HOME but
    // neither of the address variables.
    InstallerSettings settings = testing::test_settings();
    settings.source = ReleaseSource{service_.channel(), service_.api()};
    return settings;
  }

  // Declared first and therefore destroyed last, after the service and the paths that lie below
  // it.
  testing::ScratchDir scratch_;
  fs::path root_, home_, tmp_;
  // Empty means tmp_. One fixture object serves all cases of a table, so the loops reset this
  // before each of them.
  std::optional<fs::path> tmpdir_override_;
  // The manifest served last. Tests that change it afterwards pass it to manifest_answer() again,
  // so that the channel serves the changed one.
  InstallerManifest manifest_;
  testing::ReleaseService service_;
  std::vector<std::size_t> events_;  // stage numbers
};

TEST_F(Pipeline, InstallsOverTheEarlierCopyAndLaunches) {
  serve();
  Status result = run();
  ASSERT_TRUE(result) << result.error().one_line();

  // The shortest good run is 0, 1, 2, 3, 4, 5. This has to stop the test when it fails, since
  // `end() - 4` below needs at least four elements.
  ASSERT_GE(events_.size(), 6u);
  EXPECT_EQ(events_.front(), 0u);
  std::vector<std::size_t> tail(events_.end() - 4, events_.end());
  EXPECT_EQ(tail, (std::vector<std::size_t>{2, 3, 4, 5}));
  // With {0, 1, 1, 2, 3, 4, 5} the size is 7, so i takes the values 1 and 2. Whatever lies between
  // the first stage and the last four must be stage 1, which may repeat.
  for (std::size_t i = 1; i + 4 < events_.size(); ++i) EXPECT_EQ(events_[i], 1u);

  fs::path installed = home_ / "Applications" / "Velmarion.app";
  EXPECT_TRUE(fs::is_regular_file(installed / "Contents/MacOS/dorvanek-desktop-shell"));
  // The old file is gone, so the new bundle replaced the folder instead of being merged into it.
  EXPECT_FALSE(fs::exists(installed / "Contents" / "old-marker"));
  EXPECT_FALSE(backup_exists());
  // The started application leaves its mark in its own time, so the test waits for it and does not
  // look just once.
  EXPECT_TRUE(testing::wait_for_launch_mark(root_ / "launched"));
  EXPECT_FALSE(workspace_left(tmp_));
}

TEST_F(Pipeline, EachRunAsksTheAddressesTheEnvironmentNamesThen) {
  // a retry is a new run: addresses changed in between are the ones it asks
  const auto failure_of_run_with = [&](const std::string& channel) {
    ScopedEnv channel_variable("VELMARION_INSTALLER_CHANNEL_URL", channel);
    ScopedEnv api("VELMARION_INSTALLER_API_URL", "https://127.0.0.1:1");
    ScopedEnv tmpdir("TMPDIR", tmp_.string());
    auto [sender, receiver] = make_event_channel();
    const Status result = run_install_pipeline(sender, testing::test_settings());
    // A run that succeeded gives an empty text, in which find() finds nothing, so the expectations
    // below would fail in that case as well.
    return result ? std::string() : result.error().one_line();
  };
  // nothing listens on port 1: each failure names the channel address its run asked
  EXPECT_NE(failure_of_run_with("https://127.0.0.1:1/first").find("https://127.0.0.1:1/first/"),
            std::string::npos);
  // The second run is the one that proves the point: an address remembered from the first would
  // show /first/ here again.
  EXPECT_NE(failure_of_run_with("https://127.0.0.1:1/second").find("https://127.0.0.1:1/second/"),
            std::string::npos);
}

TEST_F(Pipeline, VersionTextTravelsByteForByte) {
  serve();
  auto [sender, receiver] = make_event_channel();
  ScopedEnv channel("VELMARION_INSTALLER_CHANNEL_URL", service_.channel());
  ScopedEnv home("HOME", home_.string());
  ScopedEnv tmpdir("TMPDIR", tmp_.string());
  ScopedEnv mark(testing::LAUNCH_MARK_VARIABLE, (root_ / "launched").string());
  ASSERT_TRUE(run_install_pipeline(sender, testing::test_settings()));
  std::vector<std::string> versions;
  for (const InstallStage& stage : testing::waiting_events(receiver)) {
    std::visit(
        [&](const auto& s) {
          // The requires expression is decided at compile time for each alternative of the
          // variant. A stage without a version member still compiles and is passed over.
          if constexpr (requires { s.version; }) versions.push_back(s.version);
        },
        stage);
  }
  // Exactly three events carry the version, and each must equal the manifest's text, its leading
  // space included.
  EXPECT_EQ(versions, std::vector<std::string>(3, manifest_.version));
}

TEST_F(Pipeline, FailuresLeaveTheEarlierCopyAndNoWorkspace) {
  struct Case {
    std::string name;
    BundleOptions bundle;
    // Called after serve(), so it can override what was served. Null where the bundle options
    // alone bring the failure about.
    std::function<void(Pipeline&, testing::PipelineOptions&)> arrange;
    std::string expected;  // the whole one-line text, or its beginning when it ends in "…"
  };
  BundleOptions elsewhere;
  elsewhere.top_name = "Other.app";
  BundleOptions directory_executable;
  directory_executable.executable = testing::ExecutableKind::Directory;
  BundleOptions wrong_identifier;
  wrong_identifier.identifier = "com.dorvanek.Desktop";
  BundleOptions unreadable_plist;
  unreadable_plist.plist = testing::PlistFormat::Unreadable;
  std::vector<Case> cases = {
      {"no Velmarion.app at the top", elsewhere, nullptr, "安装包中缺少 Velmarion.app"},
      {"executable is a directory", directory_executable, nullptr, "安装包中缺少 Velmarion.app"},
      {"wrong identifier", wrong_identifier, nullptr, "安装包中的应用标识不正确"},
      {"plist unreadable", unreadable_plist, nullptr, "无法检查 Velmarion 应用标识"},
      {"workspace on another file system", {},
       [](Pipeline& p, testing::PipelineOptions&) {
         // On Linux /dev/shm is a file system of its own, held in memory, so a rename from there
         // into the home fails with EXDEV. The case depends on the scratch folder lying on a
         // different one.
         p.tmpdir_override_ = "/dev/shm";
       },
       "无法安装 Velmarion: Invalid cross-device link"},
  };
  // The earlier copy made by SetUp() is not made again between the rounds, so a case that damaged
  // it would fail the cases after it too.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    tmpdir_override_.reset();
    serve(c.bundle);
    testing::PipelineOptions options;
    if (c.arrange) c.arrange(*this, options);
    Status result = run(options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().one_line(), c.expected);
    EXPECT_TRUE(earlier_copy_in_place());
    EXPECT_FALSE(backup_exists());
    EXPECT_FALSE(workspace_left(tmpdir_override_.value_or(tmp_)));
    // The cases that fail on the bundle's content end in stage 3 just like the one that fails on
    // the move, so the check of the bundle belongs to the same stage as the placement.
    EXPECT_EQ(events_.back(), 3u) << "ends in the installing stage";
  }
}

TEST_F(Pipeline, UnsetHomeTouchesNothing) {
  serve();
  ScopedEnv channel("VELMARION_INSTALLER_CHANNEL_URL", service_.channel());
  // nullopt leaves the variable unset, which is a different case from a HOME that is set but
  // empty.
  ScopedEnv home("HOME", std::nullopt);
  ScopedEnv tmpdir("TMPDIR", tmp_.string());
  auto [sender, receiver] = make_event_channel();
  testing::PipelineOptions options;
  options.limits = ClientLimits{2000ms, 5000ms};
  Status result = testing::run_pipeline(sender, options);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().one_line(), "无法确定当前用户目录");
  EXPECT_TRUE(earlier_copy_in_place());
  EXPECT_FALSE(workspace_left(tmp_));
}

TEST_F(Pipeline, LookupFailureCreatesNoWorkspace) {
  serve();
  // Length, digest and signature still fit the package. Only the scheme of the address is wrong,
  // so the manifest has to be turned down during the lookup, before a workspace is needed.
  manifest_.url = "http://127.0.0.1/plain";
  service_.on_channel = testing::manifest_answer(manifest_);
  ScopedEnv channel("VELMARION_INSTALLER_CHANNEL_URL", service_.channel());
  ScopedEnv api("VELMARION_INSTALLER_API_URL", service_.api());
  ScopedEnv tmpdir("TMPDIR", tmp_.string());
  auto [sender, receiver] = make_event_channel();
  Status result =
      testing::run_pipeline(sender, testing::PipelineOptions{ClientLimits{2000ms, 5000ms}});
  ASSERT_FALSE(result);
  std::string api_address =
      service_.url("/api/v1/desktop/installer/latest?target=darwin&arch=x86_64&channel=stable");
  // Both sources are named in the order they were asked, joined by a full-width semicolon: the
  // channel with the refused address, then the API with its 404. The API's address appears twice,
  // once as the source and once inside the HTTP error.
  EXPECT_EQ(result.error().one_line(),
            "无法获取有效的 Stable 安装包：" + service_.url("/channel/darwin-x86_64.json") +
                ": 安装包地址必须使用 HTTPS；" + api_address +
                ": HTTP status client error (404 Not Found) for url (" + api_address + ")");
  EXPECT_FALSE(workspace_left(tmp_));
}

TEST(PipelineSteps, TheTableNamesEachStepItsHeadingAndItsSection) {
  std::vector<std::string> described;
  // The three texts are joined with "; ", so an empty heading shows as two separators in a row, as
  // in "lookup; ; Looking up the release".
  for (const StepEntry& entry : PIPELINE_STEPS) {
    described.push_back(std::string(entry.name) + "; " + std::string(entry.failure_heading) + "; " +
                        std::string(entry.section));
  }
  // the words of the check's report and manual page, in the order the steps run; the two
  // headings of the pipeline's own steps
  EXPECT_EQ(described,
            (std::vector<std::string>{
                "client; 无法初始化安全下载器; Preparing",
                "lookup; ; Looking up the release",
                "workspace; 无法创建临时安装目录; Preparing",
                "download; ; Downloading the package",
                "verify; ; Verifying the package",
                "unpack; ; Unpacking and checking the bundle",
                "bundle; ; Unpacking and checking the bundle",
                "place; ; Placing the application",
                "launch; ; Starting the application",
            }));
}

TEST_F(Pipeline, EachFailureIsLabelledWithTheStepItFailedIn) {
  struct Case {
    std::string name;
    BundleOptions bundle;
    std::function<void(Pipeline&, testing::PipelineOptions&)> arrange;
    std::string step;
    // Compared as a prefix. An empty text matches whatever comes, for the cases where just the
    // step label counts.
    std::string message_start;
  };
  BundleOptions wrong_identifier;
  wrong_identifier.identifier = "com.dorvanek.Desktop";
  // Turns a change of the manifest into an arrange function that applies it and serves the result.
  // The inner lambda holds its own copy of `change`, because it is called long after answer_with
  // has returned.
  const auto answer_with = [](auto change) {
    return [change](Pipeline& p, testing::PipelineOptions&) {
      change(p.manifest_);
      p.service_.on_channel = testing::manifest_answer(p.manifest_);
    };
  };
  const std::vector<Case> cases = {
      {"both addresses fail", {},
       [](Pipeline& p, testing::PipelineOptions&) {
         // Switching the channel alone is enough to make both addresses fail, since the API
         // address answers 404 without any arrangement.
         p.service_.on_channel = testing::status_answer(404, "Not Found");
       },
       "lookup", "无法获取有效的 Stable 安装包："},
      {"no temporary directory", {},
       [](Pipeline& p, testing::PipelineOptions&) { p.tmpdir_override_ = p.root_ / "missing"; },
       "workspace", "无法创建临时安装目录: "},
      {"a package that is not there", {},
       [](Pipeline& p, testing::PipelineOptions&) {
         p.service_.on_package = testing::status_answer(404, "Not Found");
       },
       "download", "安装包下载失败: "},
      {"a package of another length", {},
       answer_with([](InstallerManifest& m) { m.size -= 1; }), "download",
       "安装包服务器返回的大小不一致"},
      {"a signature that is not Base64", {},
       answer_with([](InstallerManifest& m) { m.signature = "not*base64"; }), "verify",
       "安装包签名 Base64 格式无效"},
      {"a digest that does not match", {},
       answer_with([](InstallerManifest& m) { m.sha256 = std::string(64, '0'); }), "verify",
       "安装包 SHA-256 校验失败"},
      {"a package that is no archive", {},
       [](Pipeline& p, testing::PipelineOptions&) {
         // These bytes get a manifest of their own with the right length, digest and signature, so
         // they pass the download and the verification and fail only when they are unpacked.
         const std::string bytes = testing::random_bytes(20000, 3);
         p.manifest_ = testing::signed_manifest(bytes, p.service_.package_url());
         p.service_.on_channel = testing::manifest_answer(p.manifest_);
         p.service_.on_package = testing::bytes_answer(bytes);
       },
       "unpack", "Velmarion 解压失败"},
      {"a bundle with another identifier", wrong_identifier, nullptr, "bundle",
       "安装包中的应用标识不正确"},
      {"Applications is a file", {},
       [](Pipeline& p, testing::PipelineOptions&) {
         fs::remove_all(p.home_ / "Applications");
         testing::write_file(p.home_ / "Applications", "not a folder");
       },
       "place", ""},
      {"no launch tool", {},
       [](Pipeline&, testing::PipelineOptions& options) {
         // By this step the new copy is already in place and the earlier one is gone, which does
         // no harm as this test never looks at old-marker.
         options.tools.open = "/nonexistent/open";
       },
       "launch", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tmpdir_override_.reset();
    serve(c.bundle);
    testing::PipelineOptions options;
    if (c.arrange) c.arrange(*this, options);
    const Status result = run(options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().label(), c.step) << result.error().one_line();
    EXPECT_EQ(result.error().one_line().rfind(c.message_start, 0), 0u) << result.error().one_line();
    // Undoes the case that put a file in the way, so that the next case can get past the
    // placement.
    if (fs::is_regular_file(home_ / "Applications")) {
      fs::remove(home_ / "Applications");
      fs::create_directories(home_ / "Applications" / "Velmarion.app" / "Contents");
    }
  }
}

// What a run tells its observer, in order.
class Recorder final : public PipelineObserver {
 public:
  // Kept twice: by name among the other calls, which shows their order, and as a step for the
  // comparison with the table.
  void before(PipelineStep step) override {
    told.emplace_back(step_entry(step).name);
    steps.push_back(step);
  }
  void found(HttpsClient&, const InstallerManifest& manifest, const LookupTrail& trail) override {
    told.push_back("found " + manifest.version + " at " + trail.address);
  }
  void verified(const minisign::Signature&) override { told.emplace_back("verified"); }
  // The workspace is gone once the run has returned, so the unpacked bundle has to be looked for
  // during this call.
  void leaving(const fs::path& workspace) override {
    told.push_back(fs::is_directory(workspace / "extracted" / "Velmarion.app")
                       ? "leaving the proved bundle"
                       : "leaving");
  }
  std::vector<std::string> told;
  std::vector<PipelineStep> steps;
};

TEST_F(Pipeline, ADryRunTellsItsObserverEveryStepAndStopsBeforePlacement) {
  serve();
  ScopedEnv tmpdir("TMPDIR", tmp_.string());
  ScopedEnv home("HOME", home_.string());
  Recorder recorder;
  auto [sender, receiver] = make_event_channel();
  const Status result =
      dry_run_release(sender, service_settings(), recorder, ClientLimits{2000ms, 5000ms});
  ASSERT_TRUE(result) << result.error().one_line();
  EXPECT_EQ(recorder.told,
            (std::vector<std::string>{"client", "lookup",
                                      "found " + manifest_.version + " at " +
                                          service_.url("/channel/darwin-x86_64.json"),
                                      "workspace", "download", "verified", "unpack",
                                      "leaving the proved bundle"}));
  // the run takes the table's steps in the table's order, up to placement; verify and bundle
  // run inside the download's and the unpacking's calls
  std::vector<PipelineStep> table;
  // Taken from the table and not written out, so a new step ahead of the placement must be told to
  // the observer as well. At present client, lookup, workspace, download and unpack remain.
  for (const StepEntry& entry : PIPELINE_STEPS) {
    if (entry.step == PipelineStep::Place) break;
    if (entry.step != PipelineStep::Verify && entry.step != PipelineStep::Bundle) {
      table.push_back(entry.step);
    }
  }
  EXPECT_EQ(recorder.steps, table);
  const std::vector<std::size_t> stages = testing::waiting_stages(receiver);
  ASSERT_GE(stages.size(), 4u);
  EXPECT_EQ(stages.front(), 0u);
  // A dry run ends with stage 3; the stages 4 and 5 of a full installation are missing.
  EXPECT_EQ(std::vector<std::size_t>(stages.end() - 2, stages.end()),
            (std::vector<std::size_t>{2, 3}));
  EXPECT_TRUE(earlier_copy_in_place());
  EXPECT_FALSE(workspace_left(tmp_));
}

}  // namespace
}  // namespace velmarion
