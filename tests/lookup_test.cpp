/*
 * Runs the manifest fetch and the release lookup against loopback servers whose handlers script
 * each answer. Three tests call fetch_manifest on one address and compare the exact one-line error
 * text. The other three call find_release_manifest, which asks the channel first and turns to the
 * API when a permitted channel address yields no manifest. Two of these lookup tests let the
 * handler read local flags by reference, so flipping a flag between calls changes what the same
 * server answers next. The servers' request records then show which addresses were contacted.
 */
#include <gtest/gtest.h>

#include "net/http_client.hpp"
#include "release/fetch.hpp"
#include "release/lookup.hpp"
#include "support/loopback_server.hpp"
#include "support/release_fixture.hpp"
#include "support/test_settings.hpp"

namespace velmarion {
namespace {

using namespace std::chrono_literals;
using testing::Connection;
using testing::LoopbackServer;

// The lookup appends the file name to the channel base itself: a base ending in /feed must lead to
// a request for exactly this path.
const char* const CHANNEL_PATH = "/feed/darwin-x86_64.json";
// Handlers compare the whole target, so the order of the query parameters is part of what the
// lookup must reproduce.
const char* const API_PATH = "/v1/desktop/installer/latest?target=darwin&arch=x86_64&channel=stable";

// Both limits are short so that the stalled cases end quickly: a head held back for 5 s outlasts
// 600 ms and 2000 ms alike. EXPECT_TRUE is used because gtest's ASSERT macros work only in
// functions returning void.
HttpsClient client() {
  auto built = testing::build_test_client(ClientLimits{2000ms, 600ms});
  EXPECT_TRUE(built);
  return std::move(*built);
}

// Passes every check as it stands, so a test that spoils one field knows which message must come
// back.
InstallerManifest good_manifest() {
  InstallerManifest m;
  m.version = "2.4.1";
  m.url = "https://download.example.test/Velmarion-2.4.1.tar.gz";
  m.sha256 = std::string(64, 'a');
  m.signature = "c2lnbmF0dXJl";
  m.size = 1024;
  return m;
}

TEST(FetchManifest, AnswersOfTheServiceGiveTheirFailureTexts) {
  // The handlers below capture this string by reference, so it has to outlive the server of each
  // case.
  const std::string good = testing::manifest_json(good_manifest());
  struct Case {
    std::string name;
    std::function<void(Connection&)> serve;
    std::string expected;  // "" means the manifest is accepted; URL stands for the address
  };
  std::vector<Case> cases = {
      {"valid manifest", [&](Connection& c) { c.respond(200, "OK", good); }, ""},
      {"other 2xx and 3xx statuses are accepted",
       [&](Connection& c) { c.respond(203, "Non Authoritative Information", good); }, ""},
      {"not found", [](Connection& c) { c.respond(404, "Not Found", "{}"); },
       "HTTP status client error (404 Not Found) for url (URL)"},
      {"server phrase", [](Connection& c) { c.respond(503, "Down For Maintenance", ""); },
       "HTTP status server error (503 Down For Maintenance) for url (URL)"},
      {"204 without a body", [](Connection& c) { c.write_head(204, "No Content", "Connection: close\r\n"); },
       "error decoding response body"},
      {"not JSON", [](Connection& c) { c.respond(200, "OK", "<html></html>"); },
       "error decoding response body"},
      {"a check fails", [](Connection& c) {
         // Only the address is spoiled. The body still decodes, which shows that fetch_manifest
         // also validates what it has read.
         auto m = good_manifest();
         m.url = "http://download.example.test/p.tar.gz";
         c.respond(200, "OK", testing::manifest_json(m));
       },
       "安装包地址必须使用 HTTPS"},
      {"head never arrives", [](Connection& c) { c.pause(5s); },
       "error sending request for url (URL)"},
      {"body trickles past the deadline",
       [&](Connection& c) {
         // The full length is announced up front, so the client keeps waiting for the bytes still
         // missing.
         c.write_head(200, "OK", "Content-Length: " + std::to_string(good.size()) + "\r\n");
         // Each 50 ms gap is far below both limits, so only the total time can end the read. The
         // digest's 64 characters alone take 3.2 s. The loop stops early once a write or pause
         // returns false.
         for (char ch : good) {
           if (!c.write(std::string(1, ch)) || !c.pause(50ms)) return;
         }
       },
       "error decoding response body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(c.serve);
    // A new server and client for each case keep a stalled connection from affecting the next one.
    HttpsClient http = client();
    auto result = fetch_manifest(http, server.url(CHANNEL_PATH));
    if (c.expected.empty()) {
      ASSERT_TRUE(result) << result.error().one_line();
      EXPECT_EQ(*result, good_manifest());
    } else {
      ASSERT_FALSE(result);
      std::string expected = c.expected;
      // The server's address is known only once it runs, so the placeholder is filled in here.
      // Texts without it, such as the decoding error, stay as they are.
      if (auto at = expected.find("URL"); at != std::string::npos) {
        expected.replace(at, 3, server.url(CHANNEL_PATH));
      }
      EXPECT_EQ(result.error().one_line(), expected);
    }
  }
}

TEST(FetchManifest, UntrustedCertificateIsASendingError) {
  // The body is not a manifest either, but reading it would give the decoding error. The sending
  // error shows that the exchange ended before that.
  LoopbackServer server([](Connection& c) { c.respond(200, "OK", "{}"); },
                        LoopbackServer::Certificate::Untrusted);
  HttpsClient http = client();
  auto result = fetch_manifest(http, server.url("/m.json"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().one_line(),
            "error sending request for url (" + server.url("/m.json") + ")");
}

TEST(FetchManifest, RedirectsAreFollowedAndTheStatusNamesTheFinalAddress) {
  // The path goes from /old by a relative Location to /new, which answers 410. The expected text
  // must therefore name /new, although the caller passed /old.
  LoopbackServer server([](Connection& c) {
    if (c.request().target == "/old") {
      c.respond(301, "Moved Permanently", "", "Location: /new\r\n");
    } else {
      c.respond(410, "Gone", "");
    }
  });
  HttpsClient http = client();
  auto result = fetch_manifest(http, server.url("/old"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().one_line(),
            "HTTP status client error (410 Gone) for url (" + server.url("/new") + ")");
}

TEST(FindReleaseManifest, ChannelFirstThenApiThenTheCombinedMessage) {
  // The altered version marks the origin of a result: "from api" can come only from the API
  // branch, "2.4.1" only from the channel.
  InstallerManifest from_api = good_manifest();
  from_api.version = "from api";
  bool channel_ok = false;
  bool api_ok = true;
  LoopbackServer server([&](Connection& c) {
    if (c.request().target == CHANNEL_PATH) {
      channel_ok ? c.respond(200, "OK", testing::manifest_json(good_manifest()))
                 : c.respond(404, "Not Found", "");
    } else if (c.request().target == API_PATH) {
      // The failing answer keeps status 200 and sends a three-element array, so the API's entry is
      // a decoding error and differs from the channel's 404.
      api_ok ? c.respond(200, "OK", testing::manifest_json(from_api))
             : c.respond(200, "OK", "[1,2,3]");
    }
  });
  // The surplus slashes must be trimmed before the paths are joined, or the handler's exact
  // comparisons would match neither target.
  ReleaseSource source{server.url("/feed///"), server.url("/")};
  HttpsClient http = client();

  // the channel fails: the API answers, and the channel's failure is shown nowhere
  auto result = find_release_manifest(http, source);
  ASSERT_TRUE(result) << result.error().one_line();
  EXPECT_EQ(result->version, "from api");

  // both fail: both entries, channel first, joined by the full-width semicolon
  api_ok = false;
  result = find_release_manifest(http, source);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().one_line(),
            "无法获取有效的 Stable 安装包：" + server.url(CHANNEL_PATH) +
                ": HTTP status client error (404 Not Found) for url (" + server.url(CHANNEL_PATH) +
                ")；" + server.url(API_PATH) + ": error decoding response body");
  // Both attempts are folded into one message, not kept as a chain of separate ones.
  EXPECT_EQ(result.error().messages().size(), 1u);

  // the channel answers: a non-HTTPS API address is never looked at
  channel_ok = true;
  // Counted just before the call, so that a rise of exactly one means the channel alone was asked.
  auto requests_before = server.requests().size();
  result = find_release_manifest(http, ReleaseSource{source.channel_url, "http://example.test"});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->version, "2.4.1");
  EXPECT_EQ(server.requests().size(), requests_before + 1);

  // the channel fails: the same API address now ends the lookup with the HTTPS rule
  channel_ok = false;
  result = find_release_manifest(http, ReleaseSource{source.channel_url, "http://example.test"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().one_line(), "发布服务必须使用 HTTPS");
}

TEST(FindReleaseManifest, RedirectToPlainHttpFailsTheAttemptWithoutARequest) {
  // This server would hand out a good manifest, so following the redirect would make the lookup
  // succeed and the test fail.
  LoopbackServer plain([](Connection& c) { c.respond(200, "OK", testing::manifest_json(good_manifest())); },
                       LoopbackServer::Certificate::PlainHttp);
  bool api_redirects = true;
  LoopbackServer server([&](Connection& c) {
    if (c.request().target == API_PATH && !api_redirects) {
      c.respond(200, "OK", testing::manifest_json(good_manifest()));
    } else {
      c.respond(302, "Found", "", "Location: " + plain.url(c.request().target) + "\r\n");
    }
  });
  ReleaseSource source{server.url("/feed"), server.url("")};
  HttpsClient http = client();
  auto result = find_release_manifest(http, source);
  ASSERT_FALSE(result);
  // A refused redirect is reported under the address that was asked, not under the plain HTTP
  // target.
  EXPECT_EQ(result.error().one_line(),
            "无法获取有效的 Stable 安装包：" + server.url(CHANNEL_PATH) +
                ": error following redirect for url (" + server.url(CHANNEL_PATH) + ")；" +
                server.url(API_PATH) + ": error following redirect for url (" + server.url(API_PATH) + ")");

  // a refused channel is one failed attempt like any other: the API address still serves
  api_redirects = false;
  result = find_release_manifest(http, source);
  ASSERT_TRUE(result) << result.error().one_line();
  // Covers both lookups, that is, three redirects pointing here and not one followed.
  EXPECT_TRUE(plain.requests().empty());
}

TEST(FindReleaseManifest, PlainHttpOnlyOnTheLoopbackAddressWithAPort) {
  LoopbackServer plain([](Connection& c) { c.respond(200, "OK", testing::manifest_json(good_manifest())); },
                       LoopbackServer::Certificate::PlainHttp);
  HttpsClient http = client();
  // The API address satisfies the HTTPS rule, so the refusals below can be caused only by the
  // channel.
  auto result = find_release_manifest(http, ReleaseSource{plain.url("/"), "https://127.0.0.1:9"});
  ASSERT_TRUE(result) << result.error().one_line();
  EXPECT_EQ(plain.requests().at(0).target, "/darwin-x86_64.json");

  // Refused in turn: a host name instead of the literal address, despite the right port; no port;
  // an upper-case scheme; an empty address.
  for (std::string channel : {"http://localhost:" + std::to_string(plain.port()),
                              std::string("http://127.0.0.1/feed"), std::string("HTTPS://127.0.0.1:1/"),
                              std::string("")}) {
    SCOPED_TRACE(channel);
    auto refused = find_release_manifest(http, ReleaseSource{channel, "https://127.0.0.1:9"});
    ASSERT_FALSE(refused);
    // The bare rule, without the combined text, shows that a forbidden channel address ends the
    // lookup and does not fall back to the API.
    EXPECT_EQ(refused.error().one_line(), "发布服务必须使用 HTTPS");
  }
  // The one request is from the accepted lookup above; the localhost address carried this server's
  // port but never reached it.
  EXPECT_EQ(plain.requests().size(), 1u);
}

}  // namespace
}  // namespace velmarion
