/*
 * Runs download_package against a loopback server and checks what a run leaves behind: the
 * returned status, the stages it reported and the bytes on disk. A test signs a manifest for the
 * package it expects, gives the server a handler that answers properly or with a fault, and calls
 * run(), which fills events_ for the helpers that read it. The last two tests need no server and
 * drive PackageFile and FlushAhead directly. GoogleTest builds a new fixture for each test, so
 * files and events carry over only between runs inside one test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "package/download.hpp"
#include "package/package_file.hpp"
#include "support/events.hpp"
#include "support/files.hpp"
#include "support/release_fixture.hpp"
#include "support/signing.hpp"
#include "support/test_settings.hpp"

namespace velmarion {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Connection;
using testing::LoopbackServer;

class Download : public ::testing::Test {
 protected:
  // Only the path is set here. The refusal tests rely on no file existing there until a download
  // creates it.
  void SetUp() override {
    package_path_ = scratch_.path() / "Velmarion.app.tar.gz";
  }

  // The second limit is the one the stalled-body test shortens to make the client give up soon.
  Status run(const InstallerManifest& manifest, ClientLimits limits = {2000ms, 3000ms}) {
    auto client = testing::build_test_client(limits);
    EXPECT_TRUE(client);
    // The receiver is read only after download_package has returned, so the stages wait in the
    // channel until then.
    auto [sender, receiver] = make_event_channel();
    // the signature that verified is not looked at here
    Status result = download_package(*client, manifest,
                                     testing::release_public_key(), package_path_, sender)
                        .map([](const minisign::Signature&) {});
    // Assigned, not appended: after a second run in the same test the helpers see that run's
    // stages alone.
    events_ = testing::waiting_events(receiver);
    return result;
  }

  std::string file_contents() const { return testing::read_file(package_path_); }

  // Keeps the byte counts in the order they were sent and skips the other stages.
  std::vector<std::uint64_t> progress() const {
    std::vector<std::uint64_t> values;
    for (const auto& stage : events_) {
      if (auto* downloading = std::get_if<stage::Downloading>(&stage)) {
        values.push_back(downloading->downloaded);
      }
    }
    return values;
  }

  // The empty check has to come first, since back() on an empty vector is undefined. True means
  // that the body was read to its end without a refusal on the way.
  bool ends_with_verifying() const {
    return !events_.empty() && std::holds_alternative<stage::Verifying>(events_.back());
  }

  testing::ScratchDir scratch_{"velmarion-download-test-"};
  fs::path package_path_;
  std::vector<InstallStage> events_;
};

TEST_F(Download, ProgressFollowsTheStepRuleWhateverTheServerChunking) {
  // 3,158,073 bytes, a multiple of none of the write sizes below, so the server's last piece is
  // always a short one.
  const std::string package = testing::random_bytes(3 * 1024 * 1024 + 12345);
  for (std::size_t write_size : {1000ul, 4096ul, 70000ul, 1ul << 20}) {
    for (bool chunked : {false, true}) {
      SCOPED_TRACE("write size " + std::to_string(write_size) + (chunked ? " chunked" : ""));
      LoopbackServer server([&](Connection& c) {
        chunked ? testing::send_chunked(c, package, write_size)
                : testing::send_with_length(c, package, write_size);
      });
      auto manifest = testing::signed_manifest(package, server.url("/p.tar.gz"));
      Status result = run(manifest);
      ASSERT_TRUE(result) << result.error().one_line();
      EXPECT_EQ(file_contents(), package);
      ASSERT_TRUE(ends_with_verifying());

      std::vector<std::uint64_t> values = progress();
      ASSERT_GE(values.size(), 2u);
      EXPECT_EQ(values.front(), 0u);
      EXPECT_EQ(values.back(), package.size());
      // Between the opening event at 0 and the closing one, every event needs a full step. If the
      // step were 1,000,000, this package would allow 3 + 2 = 5 events.
      EXPECT_LE(values.size(), package.size() / PROGRESS_STEP + 2);
      for (std::size_t i = 1; i < values.size(); ++i) {
        std::uint64_t step = values[i] - values[i - 1];
        // The last event is exempt from the lower bound because it reports whatever remained at
        // the end.
        if (i + 1 < values.size()) {
          EXPECT_GE(step, PROGRESS_STEP);
        }
        // one event per read at most: never more than one read past the step
        EXPECT_LT(step, PROGRESS_STEP + DOWNLOAD_BUFFER_SIZE);
      }
      // A chunked answer announces no length, so in those rounds the total cannot have come from
      // the response.
      for (const auto& stage : events_) {
        if (auto* d = std::get_if<stage::Downloading>(&stage)) {
          EXPECT_EQ(d->total, package.size());
        }
      }
      // Every round expects the same package, so a file left behind could let a later round pass
      // on bytes it never wrote.
      fs::remove(package_path_);
    }
  }
}

TEST_F(Download, SmallPackageReportsStartAndEnd) {
  const std::string package = testing::random_bytes(1000);
  LoopbackServer server([&](Connection& c) { testing::send_with_length(c, package); });
  Status result = run(testing::signed_manifest(package, server.url("/p")));
  ASSERT_TRUE(result) << result.error().one_line();
  // The whole list is compared, so an extra stage fails the test as surely as a missing one.
  EXPECT_EQ(events_, (std::vector<InstallStage>{stage::Downloading{0, 1000},
                                                stage::Downloading{1000, 1000},
                                                stage::Verifying{}}));
  struct stat info {};
  ASSERT_EQ(::stat(package_path_.c_str(), &info), 0);
  // The mask can only be read by setting it, so it is put back at once.
  mode_t mask = ::umask(0);
  ::umask(mask);
  // With a mask of 022 this expects 0644.
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST_F(Download, RefusalsBeforeTheBodyLeaveNoFileAndNoProgress) {
  const std::string package = testing::random_bytes(1'000'000);
  // An empty `serve` or `alter` means that the case needs none. "URL" in the expected text stands
  // for the server's address, which is not known until the server runs.
  struct Case {
    std::string name;
    std::function<void(Connection&)> serve;
    std::function<void(InstallerManifest&)> alter;
    std::string expected_prefix;
  };
  std::vector<Case> cases = {
      {"announced length one byte more",
       [&](Connection& c) { testing::send_with_length(c, package + "x"); }, nullptr,
       "安装包服务器返回的大小不一致"},
      {"not found", [](Connection& c) { c.respond(404, "Not Found", "no"); }, nullptr,
       "安装包下载失败: HTTP status client error (404 Not Found) for url (URL)"},
      {"unavailable", [](Connection& c) { c.respond(503, "Service Unavailable", ""); }, nullptr,
       "安装包下载失败: HTTP status server error (503 Service Unavailable) for url (URL)"},
      {"unusable https address", nullptr,
       [](InstallerManifest& m) { m.url = "https://exa mple.test/p"; },
       "无法下载安装包: builder error"},
      {"signature that is not Base64",
       [&](Connection& c) { testing::send_with_length(c, package); },
       [](InstallerManifest& m) { m.signature = "not base64!"; }, "安装包签名 Base64 格式无效"},
      // a wrong length is refused before the signature field is even looked at
      {"wrong length and a broken signature",
       [&](Connection& c) { testing::send_with_length(c, package + "x"); },
       [](InstallerManifest& m) { m.signature = "not base64!"; }, "安装包服务器返回的大小不一致"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Calling an empty std::function would throw, so a case without a handler gets one that does
    // nothing.
    LoopbackServer server(c.serve ? c.serve : [](Connection&) {});
    auto manifest = testing::signed_manifest(package, server.url("/p"));
    // Altered after signing, so everything but the changed field still fits the package.
    if (c.alter) c.alter(manifest);
    Status result = run(manifest);
    ASSERT_FALSE(result);
    std::string expected = c.expected_prefix;
    if (auto at = expected.find("URL"); at != std::string::npos) {
      expected.replace(at, 3, server.url("/p"));
    }
    // Only the start is compared, as a cause may follow. substr shortens its count to fit, so a
    // shorter message fails the comparison and does not throw.
    EXPECT_EQ(result.error().one_line().substr(0, expected.size()), expected);
    EXPECT_FALSE(fs::exists(package_path_));
    EXPECT_TRUE(events_.empty());
  }
}

TEST_F(Download, RedirectToPlainHttpIsRefusedBeforeItIsRequested) {
  const std::string package = testing::random_bytes(1000);
  // This server would deliver the right package, so a client that followed the redirect would
  // succeed and the test would fail.
  LoopbackServer plain([&](Connection& c) { testing::send_with_length(c, package); },
                       LoopbackServer::Certificate::PlainHttp);
  LoopbackServer server([&](Connection& c) {
    c.respond(302, "Found", "", "Location: " + plain.url("/p") + "\r\n");
  });
  Status result = run(testing::signed_manifest(package, server.url("/p")));
  ASSERT_FALSE(result);
  // rfind with position 0 can match only at the very start, which makes this a prefix test. The
  // reason after the colon is left open.
  EXPECT_EQ(result.error().one_line().rfind(
                "无法下载安装包: error following redirect for url (" + server.url("/p") + "): ", 0),
            0u)
      << result.error().one_line();
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_FALSE(fs::exists(package_path_));
  EXPECT_TRUE(events_.empty());
}

TEST_F(Download, BodyLongerThanTheSizeStopsBeforeTheCrossingChunkIsWritten) {
  const std::string package = testing::random_bytes(1'000'000);
  // One byte too many, sent chunked: with no announced length to compare, the excess shows only
  // while the body is being read.
  const std::string longer = package + "!";
  LoopbackServer server([&](Connection& c) { testing::send_chunked(c, longer, 100'000); });
  Status result = run(testing::signed_manifest(package, server.url("/p")));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().one_line(), "安装包超过预期大小");
  std::string written = file_contents();
  EXPECT_LT(written.size(), longer.size());
  // Less than one buffer may be missing. If the last read brought just the extra byte, 1,000,000
  // bytes stay on disk; if it brought more, that whole read is left out.
  EXPECT_GT(written.size() + DOWNLOAD_BUFFER_SIZE, longer.size());
  EXPECT_EQ(written, package.substr(0, written.size()));
  EXPECT_FALSE(ends_with_verifying());
}

TEST_F(Download, CleanEarlyEndIsReportedAfterVerifyingBegan) {
  const std::string package = testing::random_bytes(1'000'000);
  // The chunked body ends properly, so the transfer itself reports no error and only the byte
  // count reveals the missing one.
  LoopbackServer server([&](Connection& c) { testing::send_chunked(c, package.substr(0, 999'999)); });
  Status result = run(testing::signed_manifest(package, server.url("/p")));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().one_line(), "安装包下载不完整");
  EXPECT_TRUE(ends_with_verifying());
  EXPECT_EQ(file_contents().size(), 999'999u);
}

TEST_F(Download, DroppedConnectionAndStalledBodyAreInterruptions) {
  const std::string package = testing::random_bytes(1'000'000);
  // Both faults announce the correct length, which gets them past the size check, and then deliver
  // 300,000 of the 1,000,000 bytes.
  std::vector<std::function<void(Connection&)>> faults = {
      [&](Connection& c) {
        c.write_head(200, "OK", "Content-Length: 1000000\r\n");
        c.write(package.substr(0, 300'000));
        c.drop();
      },
      [&](Connection& c) {
        c.write_head(200, "OK", "Content-Length: 1000000\r\n");
        c.write(package.substr(0, 300'000));
        // Far longer than the 400ms limit given below, so it is the client that ends the wait.
        c.pause(10s);
      },
  };
  for (auto& fault : faults) {
    LoopbackServer server(fault);
    Status result = run(testing::signed_manifest(package, server.url("/p")), {2000ms, 400ms});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().one_line().rfind("下载安装包时连接中断: error reading response body", 0), 0u)
        << result.error().one_line();
    EXPECT_FALSE(ends_with_verifying());
  }
}

TEST_F(Download, DigestIsComparedBeforeTheSignature) {
  const std::string package = testing::random_bytes(600'000);
  std::string tampered = package;
  // Flipping one bit keeps the length at 600,000, so the size checks pass and only the digest can
  // differ.
  tampered[1234] ^= 0x01;
  LoopbackServer server([&](Connection& c) { testing::send_with_length(c, tampered); });
  auto manifest = testing::signed_manifest(package, server.url("/p"));
  Status result = run(manifest);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().one_line(), "安装包 SHA-256 校验失败");
  EXPECT_TRUE(ends_with_verifying());

  // the right digest for the altered bytes still leaves the signature to refuse them
  manifest.sha256 = testing::signed_manifest(tampered, "").sha256;
  // Downloads to the same path again, with the first run's file still there.
  result = run(manifest);
  ASSERT_FALSE(result);
  // Only the outer message is compared, leaving the underlying cause open.
  EXPECT_EQ(result.error().outermost(), "安装包签名校验失败");
}

// The package file flushes ahead on a thread of its own while it is written; what it holds must
// not depend on that, whether the writer ends with the final flush or gives up half-way.
TEST_F(Download, PackageFileFlushingAheadKeepsEveryByteInOrder) {
  // 6,295,777 bytes, which the loop below writes as 62 pieces of 100,000 and one of 95,777.
  const std::string bytes = testing::random_bytes(6 * 1024 * 1024 + 4321);
  for (std::uint64_t step : {std::uint64_t{0}, std::uint64_t{64 * 1024}, FLUSH_AHEAD_STEP}) {
    for (bool completed : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "flush step " << step << (completed ? ", flushed" : ", dropped"));
      // Half is 3,147,888 bytes, so the dropped round stops after 31 full pieces and one of
      // 47,888.
      const std::size_t written = completed ? bytes.size() : bytes.size() / 2;
      {
        // Declared in an inner block so that its destructor has run before the contents are read.
        // The path is reused without removal: a dropped round follows a full one, so nothing of
        // the longer file may remain behind the new bytes.
        auto file = PackageFile::create(package_path_, step);
        ASSERT_TRUE(file);
        for (std::size_t at = 0; at < written; at += 100'000) {
          const std::size_t count = std::min<std::size_t>(100'000, written - at);
          ASSERT_TRUE(file->write_all(std::as_bytes(std::span(bytes.data() + at, count))));
        }
        if (completed) {
          ASSERT_TRUE(file->flush_to_stable_storage());
        }
      }
      // A plain comparison keeps a failure from printing megabytes of random bytes.
      EXPECT_TRUE(file_contents() == bytes.substr(0, written));
    }
  }
}

// A flush ahead that fails is not forgotten: the system reports a write-out error only once, so
// the final flush could not see it again.
TEST_F(Download, FailedFlushAheadIsHandedToTheFinalFlush) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);  // a pipe cannot be flushed
  {
    // Both FlushAhead objects work on the same descriptor, and the test closes it itself after
    // they are gone.
    FlushAhead ahead(ends[1], 10);
    ahead.written(5);    // less than a step: nothing to flush yet
    EXPECT_TRUE(ahead.stop());
  }
  {
    FlushAhead ahead(ends[1], 10);
    // Reaches the step of 10, so a flush is due, and on a pipe it must fail.
    ahead.written(10);
    // More writing is reported after the failing step; it must not wipe out the stored error.
    ahead.written(25);
    const Status stopped = ahead.stop();
    ASSERT_FALSE(stopped);
    // EINVAL is what fsync and its relatives return for a descriptor that does not support
    // syncing.
    EXPECT_EQ(stopped.error(), os_error(EINVAL));
  }
  ::close(ends[0]);
  ::close(ends[1]);
}

}  // namespace
}  // namespace velmarion
