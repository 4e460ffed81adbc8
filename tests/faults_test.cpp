// Faults of the network, the disk and the tools, injected into whole installations against the
// loopback release service. Whatever fails, the run ends with its exact message, the earlier
// Applications/Velmarion.app is intact byte for byte (or the new one complete), no backup and
// nothing else is left in the Applications folder, and the temporary directory is empty again.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "release/pipeline.hpp"
#include "support/bundle_fixture.hpp"
#include "support/events.hpp"
#include "support/files.hpp"
#include "support/install_state.hpp"
#include "support/release_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/spawned_process.hpp"
#include "support/test_settings.hpp"

namespace velmarion {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Connection;
using testing::LoopbackServer;

using testing::ScopedEnv;

// A file system mounted for one case, detached again at the end.
class Mount {
 public:
  // A tmpfs of `size` at `where`; nothing when this process may not mount.
  static std::unique_ptr<Mount> tmpfs(const fs::path& where, const std::string& size) {
    // The option string is built from `size`, so "2m" becomes "size=2m" and caps the file system
    // at 2 MiB. A refused mount returns null and leaves errno for mount_refusal() to read.
    if (::mount("tmpfs", where.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) return {};
    // The constructor is private, which rules out std::make_unique. A Mount object therefore
    // exists only once its mount call has succeeded, and its destructor has something to detach.
    return std::unique_ptr<Mount>(new Mount(where));
  }
  // `where` made read-only by a bind mount onto itself.
  static std::unique_ptr<Mount> read_only(const fs::path& where) {
    // Two steps are needed because Linux ignores MS_RDONLY in the call that creates a bind mount.
    // The folder is first bound onto itself, then that binding is remounted read-only.
    if (::mount(where.c_str(), where.c_str(), nullptr, MS_BIND, nullptr) != 0) return {};
    // Ownership is taken before the remount, so a failing second step still detaches the binding
    // on the early return.
    std::unique_ptr<Mount> mounted(new Mount(where));
    if (::mount(nullptr, where.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      return {};
    }
    return mounted;
  }
  // MNT_DETACH takes the mount out of the directory tree at once, even if something still has a
  // file open in it. A plain unmount would fail as busy and leave the mount over the scratch
  // folder.
  ~Mount() { ::umount2(where_.c_str(), MNT_DETACH); }
  // A copy would detach the same path a second time when it is destroyed.
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

 private:
  explicit Mount(fs::path where) : where_(std::move(where)) {}
  fs::path where_;
};

// Why mounting is not possible here, for the skip message.
std::string mount_refusal() {
  // Reads errno, so it has to be called straight after the failed mount, before another call can
  // overwrite it.
  return std::string("mounting is not allowed here (") + std::strerror(errno) +
         "); run as root with CAP_SYS_ADMIN to inject this fault";
}

// Says which bundle must be at the target afterwards, independently of whether the run succeeded.
// OpenFails, for instance, expects an error and still NewCopyInstalled, because the failure comes
// after the new copy is in place.
enum class Outcome { EarlierCopyKept, NewCopyInstalled };

// A home with an earlier installation, an empty temporary directory, and a release service
// that serves the manifest of a new release and, by default, its package.
struct Scene {
  // Brings the scene to a state in which an unchanged run would upgrade the earlier copy. A case's
  // inject function then alters one part of it before run() is called.
  Scene()
      : earlier(testing::make_release_bundle("earlier", 4096)),
        next(testing::make_release_bundle("next")) {
    fs::create_directories(applications());
    fs::create_directories(tmp);
    testing::unpack_release(earlier.package, applications());
    // The handler reads `next` when a request arrives, not now, so a package replaced later by
    // use_release_of() is the one served. It captures `this`, so a Scene has to stay at one
    // address while its server is running.
    release.on_package = [this](Connection& c) { testing::send_with_length(c, next.package); };
    manifest = testing::signed_manifest(next.package, release.package_url(), "3.0.0");
    options.limits = ClientLimits{2000ms, 5000ms};
  }

  // Serves a release with `payload_size` bytes of payload instead.
  void use_release_of(std::size_t payload_size) {
    // Package and manifest have to change together, since the download is checked against the
    // manifest. The address and version already in the manifest are carried over.
    next = testing::make_release_bundle("next", payload_size);
    manifest = testing::signed_manifest(next.package, manifest.url, manifest.version);
  }

  fs::path applications() const { return home / "Applications"; }
  fs::path target() const { return applications() / "Velmarion.app"; }
  fs::path backup() const { return applications() / ".Velmarion.app.previous"; }

  // Runs one whole installation against this scene. It can be called again on the same scene, as
  // some `also` checks do to prove that the state left by a failure does not block the next
  // attempt.
  Status run() {
    // The channel's answer is built from the manifest here, at the start of each run, so a change
    // that inject made to `manifest.url` is what the installer gets to see.
    release.on_channel = testing::manifest_answer(manifest);
    // The environment variables are locals of this function and stay in scope until the pipeline
    // has returned. They steer the installer to the loopback service and to this scene's home and
    // temporary directory.
    ScopedEnv channel("VELMARION_INSTALLER_CHANNEL_URL", release.channel());
    ScopedEnv api("VELMARION_INSTALLER_API_URL", release.api());
    ScopedEnv home_variable("HOME", home.string());
    ScopedEnv tmpdir("TMPDIR", tmp.string());
    // Names the file that serves as evidence of a launch. Cases check "launched" in the scratch
    // folder to see whether the application was started.
    ScopedEnv mark(testing::LAUNCH_MARK_VARIABLE, (scratch.path() / "launched").string());
    auto [sender, receiver] = make_event_channel();
    Status result = testing::run_pipeline(sender, options);
    // The events are collected after the pipeline has ended, and the result replaces the stages of
    // an earlier run.
    stages = testing::waiting_stages(receiver);
    return result;
  }

  static constexpr std::string_view PACKAGE_PATH = testing::ReleaseService::PACKAGE_PATH;
  // Declared first because `home` and `tmp` are initialised from its path. Members are destroyed
  // in reverse order, so the process, the mounts and the servers declared further down are gone
  // before the scratch folder is.
  testing::ScratchDir scratch;
  fs::path home = scratch.path() / "home";
  fs::path tmp = scratch.path() / "tmp";
  testing::ReleaseBundle earlier;
  testing::ReleaseBundle next;
  InstallerManifest manifest;
  testing::ReleaseService release;
  std::unique_ptr<LoopbackServer> elsewhere;  // a second server, when a case needs one
  // Holds the mounts until the scene ends. A Mount left as a local of an inject function would be
  // detached before run() starts, and the fault would vanish with it.
  std::vector<std::unique_ptr<Mount>> mounts;
  std::unique_ptr<testing::SpawnedProcess> running;  // a process a case keeps running meanwhile
  testing::PipelineOptions options;
  std::vector<std::size_t> stages;  // the stage number of each event of the last run
};

// The tables fill this in by position, so a case with an `also` check must spell out `outcome` and
// `curl_words_follow` even where they equal the defaults. An empty `messages` list means that the
// run must succeed.
struct FaultCase {
  std::string name;
  // Injects the fault; returns a reason to skip when it cannot be injected here.
  std::function<std::optional<std::string>(Scene&)> inject;
  // The error's messages, outermost first. With `curl_words_follow`, one more message follows
  // beneath them: curl's own description, whose wording is not ours to fix.
  std::vector<std::string> messages;
  Outcome outcome = Outcome::EarlierCopyKept;
  bool curl_words_follow = false;
  // what else must hold afterwards
  std::function<void(Scene&)> also = nullptr;
};

// GoogleTest prints a parameter through this operator; without it a failing case would be shown as
// raw bytes.
std::ostream& operator<<(std::ostream& out, const FaultCase& c) { return out << c.name; }

class Faults : public ::testing::TestWithParam<FaultCase> {};

// The order is inject, run, compare the messages, compare the disk, then `also`. The general disk
// checks must precede `also`, because some of those functions run the installer again and change
// what is at the target.
TEST_P(Faults, EndWithTheirMessageAndLoseNothing) {
  const FaultCase& c = GetParam();
  Scene scene;
  // GTEST_SKIP returns from the test body, so the scene is torn down without a run when the fault
  // cannot be produced here.
  if (std::optional<std::string> skip = c.inject(scene)) GTEST_SKIP() << *skip;

  Status result = scene.run();

  // Success is turned into an empty list, so the single comparison below covers both kinds of
  // case: an expected failure that succeeds differs from its messages, and an unexpected error
  // differs from the empty list.
  std::vector<std::string> messages =
      result ? std::vector<std::string>{} : result.error().messages();
  // Read after inject, which may have pointed the manifest at another server.
  std::string url = scene.manifest.url;
  std::vector<std::string> expected;
  // Taken by copy, because the placeholder is replaced in it while the case itself is const. The 5
  // below is the length of "{url}".
  for (std::string message : c.messages) {
    // "{url}" stands for the package address of the case
    if (auto at = message.find("{url}"); at != std::string::npos) message.replace(at, 5, url);
    expected.push_back(message);
  }
  // RefusedConnection lists two messages, so exactly three must arrive; the third is cut off and
  // the first two are compared literally. The size guard keeps resize() from padding a list that
  // is too short with empty strings.
  if (c.curl_words_follow) {
    EXPECT_EQ(messages.size(), expected.size() + 1) << "curl's own description beneath";
    if (messages.size() > expected.size()) messages.resize(expected.size());
  }
  // A non-fatal check, so the state of the disk is still examined when the message is wrong.
  EXPECT_EQ(messages, expected) << (result ? "succeeded" : result.error().one_line());

  const testing::FileTree& kept =
      c.outcome == Outcome::EarlierCopyKept ? scene.earlier.tree : scene.next.tree;
  // tree_difference() returns an empty string when the trees agree; otherwise its text appears in
  // the failure output.
  EXPECT_EQ(testing::tree_difference(kept, testing::snapshot_tree(scene.target())), "");
  EXPECT_EQ(testing::directory_names(scene.applications()),
            std::vector<std::string>{"Velmarion.app"})
      << "no backup and nothing else beside the bundle";
  EXPECT_EQ(testing::directory_names(scene.tmp), std::vector<std::string>{})
      << "the workspace is removed";
  if (c.also) c.also(scene);
}

// The package comes from a second server of the given kind.
std::optional<std::string> package_from(Scene& s, LoopbackServer::Certificate certificate) {
  // The handler refers to the scene, which also owns the server, so the two live together through
  // the run and the checks.
  s.elsewhere = std::make_unique<LoopbackServer>(
      [&s](Connection& c) { testing::send_with_length(c, s.next.package); }, certificate);
  // Changing the address is enough to move the download, as run() announces whatever the manifest
  // holds at that time. The release service goes on serving the manifest.
  s.manifest.url = s.elsewhere->url(Scene::PACKAGE_PATH);
  return std::nullopt;
}

// Replaces the package handler and reports that nothing needs skipping, so a case can simply
// return this call. `body` is captured by value because the handler outlives this function; the
// scene is captured by reference.
std::optional<std::string> send(Scene& s, std::function<void(Scene&, Connection&)> body) {
  s.release.on_package = [&s, body](Connection& c) { body(s, c); };
  return std::nullopt;
}

const std::string& pkg(const Scene& s) { return s.next.package; }
// Gives the header lines for a body of `length` bytes. The length need not match what is sent
// afterwards, and several cases rely on that: they announce the whole package and write half of
// it.
std::string length_header(std::size_t length) {
  return "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n";
}

const FaultCase NETWORK_FAULTS[] = {
    {"RefusedConnection",
     [](Scene& s) {
       {
         // A server is started just to obtain a real address and is destroyed at the closing
         // brace. The installer later connects to a port where nothing listens any more, so the
         // connection is refused.
         LoopbackServer gone([](Connection&) {});
         s.manifest.url = gone.url(Scene::PACKAGE_PATH);
       }
       return std::nullopt;
     },
     {"无法下载安装包", "error sending request for url ({url})"},
     Outcome::EarlierCopyKept,
     true},
    {"UntrustedCertificate",
     [](Scene& s) { return package_from(s, LoopbackServer::Certificate::Untrusted); },
     {"无法下载安装包", "error sending request for url ({url})"},
     Outcome::EarlierCopyKept,
     true},
    {"CertificateForAnotherHost",
     [](Scene& s) { return package_from(s, LoopbackServer::Certificate::WrongHost); },
     {"无法下载安装包", "error sending request for url ({url})"},
     Outcome::EarlierCopyKept,
     true},
    {"StallBeforeTheHead",
     [](Scene& s) {
       s.options.limits.request = 600ms;
       // Nothing is written before the pause, so the 600 ms limit expires long before the 10 s are
       // over. The last message quotes that limit and is the installer's own wording, so no curl
       // text is expected beneath it.
       return send(s, [](Scene&, Connection& c) { c.pause(10s); });
     },
     {"无法下载安装包", "error sending request for url ({url})",
      "operation timed out: no response within 600 ms"}},
    {"StallDuringTheBody",
     [](Scene& s) {
       s.options.limits.request = 600ms;
       return send(s, [](Scene& s, Connection& c) {
         c.write_head(200, "OK", length_header(pkg(s).size()));
         // Half of the announced bytes arrive, then silence on an open connection. This exercises
         // the idle limit during the body, whereas BodyCutMidway sends the same half and then
         // closes.
         c.write(std::string_view(pkg(s)).substr(0, pkg(s).size() / 2));
         c.pause(10s);
       });
     },
     {"下载安装包时连接中断", "error reading response body",
      "operation timed out: no data received for 600 ms"}},
    {"BodyCutMidway",
     [](Scene& s) {
       return send(s, [](Scene& s, Connection& c) {
         c.write_head(200, "OK", length_header(pkg(s).size()));
         c.write(std::string_view(pkg(s)).substr(0, pkg(s).size() / 2));
         c.drop();
       });
     },
     {"下载安装包时连接中断", "error reading response body"},
     Outcome::EarlierCopyKept,
     true},
    {"ChunkedBodyCutMidway",
     [](Scene& s) {
       return send(s, [](Scene& s, Connection& c) {
         c.write_head(200, "OK", "Transfer-Encoding: chunked\r\nConnection: close\r\n");
         c.write_chunk(std::string_view(pkg(s)).substr(0, pkg(s).size() / 2));
         // A chunked body ends with a zero-length chunk, which is never sent here. The cut must be
         // noticed from that, as no Content-Length was announced to compare with.
         c.drop();
       });
     },
     {"下载安装包时连接中断", "error reading response body"},
     Outcome::EarlierCopyKept,
     true},
    {"AnnouncedLengthOneByteLonger",
     [](Scene& s) {
       // The response is consistent in itself but one byte longer than the manifest's package, so
       // the announced size already gives it away. The two cases after this one announce no length
       // and end in a different message.
       return send(s, [](Scene& s, Connection& c) { testing::send_with_length(c, pkg(s) + "x"); });
     },
     {"安装包服务器返回的大小不一致"}},
    {"ChunkedBodyOneByteLonger",
     [](Scene& s) {
       return send(s,
                   [](Scene& s, Connection& c) { testing::send_chunked(c, pkg(s) + "x", 4096); });
     },
     {"安装包超过预期大小"}},
    {"UnframedBodyOneByteLonger",
     [](Scene& s) {
       return send(s, [](Scene& s, Connection& c) {
         // With neither a length nor chunked encoding, the closing of the connection marks the end
         // of the body. HTTP itself cannot tell that the size is wrong, so the byte count has to
         // be compared with the manifest.
         c.write_head(200, "OK", "Connection: close\r\n");
         c.write(pkg(s) + "x");
       });
     },
     {"安装包超过预期大小"}},
    {"UnframedBodyOneByteShorter",
     [](Scene& s) {
       return send(s, [](Scene& s, Connection& c) {
         c.write_head(200, "OK", "Connection: close\r\n");
         // One byte is missing, yet to HTTP this is a complete response for the same reason: the
         // close is the regular end. The expected message is therefore about an incomplete package
         // and not about a broken connection.
         c.write(std::string_view(pkg(s)).substr(0, pkg(s).size() - 1));
       });
     },
     {"安装包下载不完整"}},
    {"BytesAfterTheAnnouncedLengthAreNotPartOfThePackage",
     [](Scene& s) {
       return send(s, [](Scene& s, Connection& c) {
         c.write_head(200, "OK", length_header(pkg(s).size()));
         // The header announces the package's exact size, so the body ends there and the 14 bytes
         // behind it must be ignored. The run has to succeed, unlike the unframed case with one
         // byte too many.
         c.write(pkg(s) + "trailing bytes");
       });
     },
     {},
     Outcome::NewCopyInstalled},
    {"RedirectLoop",
     [](Scene& s) {
       return send(s, [](Scene&, Connection& c) {
         // The Location is the path that was just requested, so every redirect leads back to this
         // handler until the client gives up.
         c.respond(302, "Found", "", "Location: " + std::string(Scene::PACKAGE_PATH) + "\r\n");
       });
     },
     {"无法下载安装包", "error following redirect for url ({url})"},
     Outcome::EarlierCopyKept,
     true},
    {"ServerError",
     [](Scene& s) {
       return send(s, [](Scene&, Connection& c) { c.respond(503, "Service Unavailable", "busy"); });
     },
     {"安装包下载失败", "HTTP status server error (503 Service Unavailable) for url ({url})"}},
    {"TamperedPackage",
     [](Scene& s) {
       return send(s, [](Scene& s, Connection& c) {
         std::string tampered = pkg(s);
         // Flips a single bit in the middle. The length stays right, so the size checks pass and
         // the digest has to catch it.
         tampered[tampered.size() / 2] ^= 0x01;
         testing::send_with_length(c, tampered);
       });
     },
     {"安装包 SHA-256 校验失败"}},
    {"SlowButSteadyBodyIsNotCutOff",
     [](Scene& s) {
       // every piece comes well within the 600 ms idle limit; the whole body takes about 3 s
       s.options.limits.request = 600ms;
       return send(s, [](Scene& s, Connection& c) {
         c.write_head(200, "OK", length_header(pkg(s).size()));
         // Adding 1 after the division keeps the number of pieces at 20 or fewer and the step
         // above zero. A package of 1000 bytes gives pieces of 51: nineteen full ones and a last
         // one of 31. Twenty pauses of 150 ms make 3 s, five times the limit, which shows that the
         // limit applies to silence and not to the whole transfer.
         const std::size_t piece = pkg(s).size() / 20 + 1;
         for (std::size_t at = 0; at < pkg(s).size(); at += piece) {
           // Stops as soon as a write or a pause reports failure, instead of going on with a
           // connection that is no longer usable.
           if (!c.write(std::string_view(pkg(s)).substr(at, piece)) || !c.pause(150ms)) return;
         }
       });
     },
     {},
     Outcome::NewCopyInstalled},
};

const FaultCase DISK_FAULTS[] = {
    {"DiskFullDuringTheDownload",
     [](Scene& s) -> std::optional<std::string> {
       // a 3 MiB package into a 2 MiB temporary directory
       s.use_release_of(3 * 1024 * 1024);
       // The tmpfs covers the scene's temporary directory, so the download runs out of space there
       // while the home keeps its room.
       auto small = Mount::tmpfs(s.tmp, "2m");
       if (!small) return mount_refusal();
       s.mounts.push_back(std::move(small));
       return std::nullopt;
     },
     {"无法写入安装包", "No space left on device"}},
    {"ApplicationsFolderReadOnly",
     [](Scene& s) -> std::optional<std::string> {
       // The earlier copy stays readable through the read-only mount, so the test can still
       // compare it afterwards. The first change in the folder, moving that copy to the backup
       // path, is what fails.
       auto read_only = Mount::read_only(s.applications());
       if (!read_only) return mount_refusal();
       s.mounts.push_back(std::move(read_only));
       return std::nullopt;
     },
     {"无法备份现有 Velmarion", "Read-only file system"}},
    {"LeftoverBackupIsReplaced",
     [](Scene& s) {
       // Makes the backup path a folder with contents. A directory cannot be renamed onto a
       // non-empty one, so a leftover like this would block a plain rename of the current copy.
       fs::create_directories(s.backup());
       testing::unpack_release(testing::make_release_bundle("older", 1024).package, s.backup());
       return std::optional<std::string>();
     },
     {},
     Outcome::NewCopyInstalled},
    {"DanglingLinkAtTheTarget",
     [](Scene& s) {
       // the earlier copy lived on a volume that is not mounted now
       fs::remove_all(s.target());
       // The link's destination does not exist, so a check that follows links reports nothing at
       // the target although the name is taken.
       fs::create_directory_symlink(s.scratch.path() / "unmounted" / "Velmarion.app", s.target());
       return std::optional<std::string>();
     },
     {},
     Outcome::NewCopyInstalled,
     false,
     [](Scene& s) {
       // symlink_status() looks at the entry itself. Following the link would also accept a link
       // to a folder.
       EXPECT_TRUE(fs::is_directory(fs::symlink_status(s.target()))) << "a real folder, not a link";
       // and the next run over what this one left succeeds as well
       Status again = s.run();
       EXPECT_TRUE(again) << again.error().one_line();
       EXPECT_EQ(testing::tree_difference(s.next.tree, testing::snapshot_tree(s.target())), "");
       EXPECT_EQ(testing::directory_names(s.applications()),
                 std::vector<std::string>{"Velmarion.app"});
     }},
    {"DanglingLinkAtTheBackupPath",
     [](Scene& s) {
       // As with the link at the target, a check that follows links would miss this entry, yet it
       // occupies the backup name.
       fs::create_symlink(s.scratch.path() / "nowhere", s.backup());
       return std::optional<std::string>();
     },
     {},
     Outcome::NewCopyInstalled},
    {"VelmarionIsRunning",
     [](Scene& s) {
       // a process runs the installed copy's executable, as an open Velmarion does
       s.running = testing::start_copy_at(s.target() / "Contents" / "MacOS" /
                                          std::string(testing::FIXTURE_EXECUTABLE));
       // Taken again after the process has been started from a path inside the bundle, so the
       // later comparison is with the bundle as it is just before the run.
       s.earlier.tree = testing::snapshot_tree(s.target());
       return std::optional<std::string>();
     },
     {"Velmarion 正在运行，请先退出"},
     Outcome::EarlierCopyKept,
     false,
     [](Scene& s) {
       // A wait of 0 ms merely asks for the present state; false means that the process is still
       // alive.
       EXPECT_FALSE(s.running->wait_for_end(0ms)) << "the running copy was disturbed";
       EXPECT_FALSE(fs::exists(s.scratch.path() / "launched")) << "nothing was started";
       // once it has ended, the next run installs
       s.running->send(SIGKILL);
       // The process must be gone before the second run, or that run would meet the same refusal.
       // The assertion leaves this function if it is not.
       ASSERT_TRUE(s.running->wait_for_end(5000ms));
       Status again = s.run();
       EXPECT_TRUE(again) << again.error().one_line();
       EXPECT_EQ(testing::tree_difference(s.next.tree, testing::snapshot_tree(s.target())), "");
       EXPECT_EQ(testing::directory_names(s.applications()),
                 std::vector<std::string>{"Velmarion.app"});
     }},
    {"ApplicationsFolderIsALink",
     [](Scene& s) {
       // an upgrade in an Applications folder kept elsewhere and linked from the home
       const fs::path elsewhere = s.scratch.path() / "Applications elsewhere";
       // The earlier copy moves along with the folder. Afterwards applications() and target() give
       // the same paths as before but reach the copy through the link.
       fs::rename(s.applications(), elsewhere);
       fs::create_directory_symlink(elsewhere, s.applications());
       return std::optional<std::string>();
     },
     {},
     Outcome::NewCopyInstalled,
     false,
     [](Scene& s) {
       EXPECT_TRUE(fs::is_symlink(s.applications())) << "the link is still a link";
       // Waits up to 5 s because the started application writes its mark in its own time, possibly
       // after the run has returned.
       EXPECT_TRUE(testing::wait_for_launch_mark(s.scratch.path() / "launched", 5000ms))
           << "the application was not started";
     }},
    {"LinkToAFolderAtTheBackupPath",
     [](Scene& s) {
       fs::create_directories(s.scratch.path() / "elsewhere");
       // This file shows whether the link's destination was touched: a removal that followed the
       // link would delete it.
       testing::write_file(s.scratch.path() / "elsewhere" / "keep", "keep");
       fs::create_directory_symlink(s.scratch.path() / "elsewhere", s.backup());
       return std::optional<std::string>();
     },
     {},
     Outcome::NewCopyInstalled,
     false,
     [](const Scene& s) {
       // removed as a link: the folder it pointed at keeps its file
       EXPECT_EQ(testing::snapshot_tree(s.scratch.path() / "elsewhere").size(), 2u);
     }},
};

// A tool of the test: a shell script at `name` in the scene's scratch folder.
std::string script(Scene& s, const std::string& name, const std::string& body) {
  const fs::path path = s.scratch.path() / name;
  // Mode 0755 lets the installer execute the script directly; the "#!/bin/sh" line selects the
  // interpreter.
  testing::write_file(path, "#!/bin/sh\n" + body, fs::perms(0755));
  return path.string();
}

// The run's last event is in the stage numbered `stage` (3 installing, 4 launching).
std::function<void(Scene&)> ends_in_stage(std::size_t stage) {
  // `stage` is captured by value, as the returned function is called long after this one has
  // ended. The emptiness check must be fatal because back() on an empty vector is undefined.
  return [stage](Scene& s) {
    ASSERT_FALSE(s.stages.empty());
    EXPECT_EQ(s.stages.back(), stage);
  };
}

const FaultCase TOOL_FAULTS[] = {
    {"TarMissing",
     [](Scene& s) {
       // A tool that cannot be started yields two messages, with the system's reason beneath. The
       // cases where a tool starts and then fails expect a single message.
       s.options.tools.tar = (s.scratch.path() / "no-such-tar").string();
       return std::optional<std::string>();
     },
     {"无法解压 Velmarion", "No such file or directory"},
     Outcome::EarlierCopyKept,
     false,
     ends_in_stage(3)},
    {"TarFails",
     [](Scene& s) {
       s.options.tools.tar = "/bin/false";
       return std::optional<std::string>();
     },
     {"Velmarion 解压失败"},
     Outcome::EarlierCopyKept,
     false,
     ends_in_stage(3)},
    {"TarUnpacksEverythingThenFails",
     [](Scene& s) {
       // Passes all arguments on to the real tar and then exits with 3. The files may be complete,
       // but the exit status decides, so the new copy must not be installed.
       s.options.tools.tar = script(s, "tar", "/usr/bin/tar \"$@\"\nexit 3\n");
       return std::optional<std::string>();
     },
     {"Velmarion 解压失败"}},
    {"TarKilledBySignal",
     [](Scene& s) {
       // "$$" is the shell's own process id, so the tool dies by a signal and has no exit code.
       // The expected message is the same as for a non-zero exit.
       s.options.tools.tar = script(s, "tar", "kill -KILL $$\n");
       return std::optional<std::string>();
     },
     {"Velmarion 解压失败"}},
    {"PlutilFails",
     [](Scene& s) {
       s.options.tools.plutil = "/bin/false";
       return std::optional<std::string>();
     },
     {"无法检查 Velmarion 应用标识"}},
    {"PlutilMissing",
     [](Scene& s) {
       s.options.tools.plutil = (s.scratch.path() / "no-such-plutil").string();
       return std::optional<std::string>();
     },
     {"无法检查 Velmarion 应用标识", "No such file or directory"}},
    {"OpenFails",
     [](Scene& s) {
       // By the time the application is opened the new copy is in place, so this error must not
       // bring the earlier one back.
       s.options.tools.open = "/bin/false";
       return std::optional<std::string>();
     },
     {"Velmarion 已安装，但无法自动启动"},
     Outcome::NewCopyInstalled,
     false,
     ends_in_stage(4)},  // launching, never finished
    {"OpenMissing",
     [](Scene& s) {
       s.options.tools.open = (s.scratch.path() / "no-such-open").string();
       return std::optional<std::string>();
     },
     {"无法启动 Velmarion", "No such file or directory"},
     Outcome::NewCopyInstalled},
};

// GoogleTest requires these names to be unique within an instantiation and made of letters and
// digits, so a new case must follow that too.
std::string case_name(const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; }

// The prefix separates the groups, giving names such as
// "Network/Faults.EndWithTheirMessageAndLoseNothing/RefusedConnection", so one group can be
// selected with a filter.
INSTANTIATE_TEST_SUITE_P(Network, Faults, ::testing::ValuesIn(NETWORK_FAULTS), case_name);
INSTANTIATE_TEST_SUITE_P(Disk, Faults, ::testing::ValuesIn(DISK_FAULTS), case_name);
INSTANTIATE_TEST_SUITE_P(Tools, Faults, ::testing::ValuesIn(TOOL_FAULTS), case_name);

// Sets the environment by hand instead of calling Scene::run(), which would point both addresses
// at the scene's own release service.
TEST(Faults, TheReleaseServiceBehindAnUntrustedCertificateIsNeverAsked) {
  // both release addresses answer with a certificate the installer does not trust
  Scene scene;
  // The handler would answer 200, so a client that skipped verification would get through and its
  // request would be recorded.
  LoopbackServer untrusted([](Connection& c) { c.respond(200, "OK", "{}"); },
                           LoopbackServer::Certificate::Untrusted);
  ScopedEnv channel("VELMARION_INSTALLER_CHANNEL_URL", untrusted.url("/channel"));
  ScopedEnv api("VELMARION_INSTALLER_API_URL", untrusted.url(""));
  ScopedEnv home("HOME", scene.home.string());
  ScopedEnv tmpdir("TMPDIR", scene.tmp.string());
  auto [sender, receiver] = make_event_channel();
  Status result = testing::run_pipeline(sender, scene.options);

  ASSERT_FALSE(result);
  // The installer appends to the configured bases: "/channel" gains "/darwin-x86_64.json", and the
  // API base gains the path with its query. The expected error names both addresses, the channel
  // first, which shows that the second source was tried after the first had failed.
  const std::string channel_address = untrusted.url("/channel/darwin-x86_64.json");
  const std::string api_address =
      untrusted.url("/v1/desktop/installer/latest?target=darwin&arch=x86_64&channel=stable");
  EXPECT_EQ(result.error().one_line(), "无法获取有效的 Stable 安装包：" + channel_address +
                                           ": error sending request for url (" + channel_address +
                                           ")；" + api_address +
                                           ": error sending request for url (" + api_address + ")");
  EXPECT_TRUE(untrusted.requests().empty()) << "no request may pass an unverified handshake";
  EXPECT_EQ(testing::tree_difference(scene.earlier.tree, testing::snapshot_tree(scene.target())),
            "");
  EXPECT_EQ(testing::directory_names(scene.tmp), std::vector<std::string>{});
}

}  // namespace
}  // namespace velmarion
