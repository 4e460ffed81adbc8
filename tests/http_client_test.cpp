/*
 * Exercises the HTTPS client, and the loading of libcurl at run time beneath it, against servers
 * on the loopback interface. Most client tests give a LoopbackServer a handler that scripts the
 * answer, build a client through client(), send one get and then check the status, the body or the
 * exact wording of the error. The body is pulled by repeated reads, where a count of zero means a
 * clean end and a failed result means a broken or late one. The loaded library and the environment
 * variables belong to the whole process, so a test about a process without libcurl has to start a
 * new one, and tests whose result depends on the library ask curl_ways() what it offers.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "net/curl_library.hpp"
#include "net/http_client.hpp"
#include "support/files.hpp"
#include "support/loopback_server.hpp"
#include "support/paths.hpp"
#include "support/scoped_env.hpp"
#include "support/test_settings.hpp"

namespace velmarion {
namespace {

using namespace std::chrono_literals;
using testing::Connection;
using testing::LoopbackServer;

// The first value limits connecting, the second the wait for a head and for each read. Tests that
// run into the second limit on purpose pass a smaller one of their own.
ClientLimits short_limits() { return ClientLimits{2000ms, 1500ms}; }

// A failed build is recorded with EXPECT because the ASSERT macros return void and cannot be used
// in a function that returns a value.
HttpsClient client(ClientLimits limits = short_limits()) {
  auto built = testing::build_test_client(limits);
  EXPECT_TRUE(built) << built.error().one_line();
  return std::move(*built);
}

// Reads until a count of zero and returns everything received. A failed read marks the test as
// failed and hands back the part that came before it, so a caller comparing the body sees how far
// it got. A body above 7000 bytes needs several rounds.
std::string read_all(HttpResponse& response) {
  std::string body;
  std::array<std::byte, 7000> buffer;
  for (;;) {
    auto count = response.read(buffer);
    EXPECT_TRUE(count) << count.error().one_line();
    // The error is tested first: a failed result holds no count to look at.
    if (!count || *count == 0) return body;
    // Only the first *count bytes belong to this read; the rest of the buffer may still hold bytes
    // of an earlier one.
    body.append(reinterpret_cast<const char*>(buffer.data()), *count);
  }
}

// Tests shorten the limits to seconds; the product's, which every client and pipeline gets
// unless told otherwise, are pinned here so that changing them is a decision a test notices.
TEST(ClientLimits, TheProductWaitsFifteenSecondsToConnectAndHalfAnHourPerHeadAndRead) {
  // Default-constructed on purpose, since the defaults are what is being pinned: 1800 s is 30
  // minutes of 60 s.
  const ClientLimits product;
  EXPECT_EQ(product.connect, 15s);
  EXPECT_EQ(product.request, 1800s);
}

#if defined(__linux__)
// Linux: the process's mappings name the libraries it has loaded.
bool curl_is_mapped() {
  // If the mappings cannot be opened, the loop ends at once and the answer is false, the same as
  // for a library that is not loaded.
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    // The slash ties the match to the start of a name within a path, so a library that merely
    // contains "libcurl" further along its name does not count.
    if (line.find("/libcurl") != std::string::npos) return true;
  }
  return false;
}

// The window must not wait for the network stack: a fresh process has no libcurl until its first
// client is built.
TEST(CurlLibrary, IsLoadedByTheFirstClientNotWhenTheProgramStarts) {
  // A plain fork would inherit the mappings of this process, where an earlier test may already
  // have loaded libcurl, and the check at the start would then fail.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a freshly started copy of this program
  // The exit code carries the verdict out of the child: 0 needs all three, no libcurl at first, a
  // successful build, and libcurl mapped afterwards. The empty pattern accepts whatever the child
  // prints.
  EXPECT_EXIT(
      {
        const bool at_start = curl_is_mapped();
        const bool built = testing::build_test_client(short_limits()).has_value();
        std::exit(!at_start && built && curl_is_mapped() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(CurlLibrary, LibrariesThatCannotServeAreRefusedWithTheReason) {
  // Only the library's name is looked for in the message; the rest of the wording is left open.
  auto absent = open_curl_library("libvelmarion-absent.so.9");
  ASSERT_FALSE(absent);
  EXPECT_NE(absent.error().one_line().find("libvelmarion-absent.so.9"), std::string::npos)
      << absent.error().one_line();

  // zlib is a real library that loads but has none of curl's functions, so this reaches the symbol
  // lookup, where the missing function is named.
  auto foreign = open_curl_library("libz.so.1");
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().one_line(), "libz.so.1 has no curl_global_init");

  // functions that came after 7.64.1 are optional: a library without them still serves
  auto old = open_curl_library(VELMARION_CURL_7_64_1);
  ASSERT_TRUE(old) << old.error().one_line();
  // A null pointer is how a missing optional function shows, so code that calls multi_poll has to
  // test it first and fall back to another wait.
  EXPECT_EQ(old->multi_poll, nullptr);
  auto current = open_curl_library("libcurl.so.4");
  ASSERT_TRUE(current) << current.error().one_line();
  EXPECT_NE(current->multi_poll, nullptr);
}

#endif  // Linux: /proc, Debian's libraries and the 7.64.1 stand-in

// The suite runs once per libcurl (VELMARION_TEST_CURL_LIBRARY): each takes the ways it can.
TEST(CurlLibrary, TakesTheWaysTheLoadedLibraryOffers) {
  // The client comes first because building it is what loads the library that curl_ways()
  // describes.
  ASSERT_TRUE(testing::build_test_client(short_limits()));
  const CurlWays& ways = curl_ways();
  std::cout << "libcurl " << ways.description << ": roots "
            << (ways.roots_as_blob ? "as a blob" : "from a private file") << ", protocols by "
            << (ways.protocols_as_text ? "name" : "bit mask") << ", waits with "
            << (ways.multi_poll ? "curl_multi_poll" : "curl_multi_wait")
            << (ways.https_proxy ? ", HTTPS proxies" : "")
            << (ways.clears_ca_path ? ", clears the default folder of roots" : "") << "\n";
#if defined(VELMARION_CURL_7_64_1)
  if (testing::test_settings().curl_library == VELMARION_CURL_7_64_1) {
    // curl packs its version as one byte each for major, minor and patch: 0x07, 0x40 and 0x01 are
    // 7, 64 and 1.
    EXPECT_EQ(ways.version, 0x074001u);
    EXPECT_FALSE(ways.clears_ca_path);
  }
#endif
  // The three bounds are 7.77.0, 7.85.0 and 7.66.0 (0x4d is 77, 0x55 is 85, 0x42 is 66). Each
  // check goes one way: an older library must not claim the feature, while a newer one without it
  // still passes.
  if (ways.version < 0x074d00) {
    EXPECT_FALSE(ways.roots_as_blob);
  }
  if (ways.version < 0x075500) {
    EXPECT_FALSE(ways.protocols_as_text);
  }
  if (ways.version < 0x074200) {
    EXPECT_FALSE(ways.multi_poll);
  }
}

TEST(HttpsClient, SendsOnlyUserAgentAndAcceptBesidesHost) {
  LoopbackServer server([](Connection& c) { c.respond(200, "OK", "hello"); });
  HttpsClient http = client();
  auto response = http.get(server.url("/a?b=c"));
  ASSERT_TRUE(response) << response.error().one_line();
  EXPECT_EQ(response->status(), 200);
  EXPECT_EQ(response->content_length(), 5u);
  EXPECT_EQ(read_all(*response), "hello");
  auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/a?b=c");
  EXPECT_EQ(request.header("user-agent"), "Velmarion-Installer/2.0");
  EXPECT_EQ(request.header("accept"), "*/*");
  // Comparing the whole list also pins the order and catches any header that libcurl might add by
  // itself, which separate lookups by name would miss.
  EXPECT_EQ(request.header_names(), (std::vector<std::string>{"host", "user-agent", "accept"}));
}

// An error status is not a failed request: get succeeds, and error_for_status turns the status
// into an error when the caller asks.
TEST(HttpsClient, StatusErrorsNameCodePhraseAndTheResponseAddress) {
  struct Case {
    int status;
    std::string sent_phrase;
    std::string expected;
  };
  // An empty phrase is filled in from the code, a phrase that was sent is kept even when unusual,
  // and 599, which has no standard phrase, gets the placeholder. URL stands for the address, which
  // is known only once the server of that case has its port.
  std::vector<Case> cases = {
      {404, "Not Found", "HTTP status client error (404 Not Found) for url (URL)"},
      {404, "", "HTTP status client error (404 Not Found) for url (URL)"},
      {404, "Nothing Here", "HTTP status client error (404 Nothing Here) for url (URL)"},
      {503, "Service Unavailable", "HTTP status server error (503 Service Unavailable) for url (URL)"},
      {599, "", "HTTP status server error (599 <unknown status code>) for url (URL)"},
  };
  for (const auto& c : cases) {
    LoopbackServer server([&](Connection& conn) { conn.respond(c.status, c.sent_phrase, "x"); });
    HttpsClient http = client();
    auto response = http.get(server.url("/m.json"));
    ASSERT_TRUE(response) << response.error().one_line();
    auto status = response->error_for_status();
    ASSERT_FALSE(status);
    std::string expected = c.expected;
    // The search is case-sensitive, so it passes over the lower-case "url" in the sentence and
    // replaces the three letters between the brackets.
    expected.replace(expected.find("URL"), 3, server.url("/m.json"));
    EXPECT_EQ(status.error().one_line(), expected);
  }
  // A redirect status without a Location has nowhere to lead: it is returned as an ordinary
  // response, and error_for_status does not treat 302 as an error.
  LoopbackServer ok([](Connection& conn) { conn.respond(302, "Found", ""); });  // no Location
  HttpsClient http = client();
  auto response = http.get(ok.url());
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status(), 302);
  EXPECT_TRUE(response->error_for_status());
}

// Each request /r/N answers with a redirect to /r/N-1; /r/0 answers 200.
void redirect_chain(Connection& c) {
  // Drops the three characters "/r/", so "/r/10" gives 10.
  int n = std::stoi(c.request().target.substr(3));
  if (n == 0) {
    c.respond(200, "OK", "arrived");
  } else {
    // The Location is a path without a host, so the client also has to resolve it against the
    // address it just asked.
    c.respond(302, "Found", "", "Location: /r/" + std::to_string(n - 1) + "\r\n");
  }
}

TEST(HttpsClient, FollowsTenRedirectsButNotEleven) {
  LoopbackServer server(redirect_chain);
  HttpsClient http = client();
  // Ten redirects lead from /r/10 to /r/0, which makes eleven requests; url() gives the last
  // address, not the one first asked for.
  auto ten = http.get(server.url("/r/10"));
  ASSERT_TRUE(ten) << ten.error().one_line();
  EXPECT_EQ(ten->status(), 200);
  EXPECT_EQ(ten->url(), server.url("/r/0"));
  EXPECT_EQ(read_all(*ten), "arrived");

  // After ten redirects the client stands at /r/1, whose answer would be the eleventh. The error
  // names the address that sent the refused redirect, not the /r/0 it pointed to.
  auto eleven = http.get(server.url("/r/11"));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().one_line(),
            "error following redirect for url (" + server.url("/r/1") + "): more than 10 redirects");
}

// "/go?ADDRESS" answers with a redirect to ADDRESS; anything else arrives.
void redirect_to_query(Connection& c) {
  const std::string& target = c.request().target;
  // Only the first "/go?" is cut off, so addresses can be nested: what remains may itself be a
  // "/go?" address on another server, which then redirects once more.
  if (target.starts_with("/go?")) {
    c.respond(302, "Found", "", "Location: " + target.substr(4) + "\r\n");
  } else {
    c.respond(200, "OK", "arrived");
  }
}

TEST(HttpsClient, RedirectsLeadOnlyToHttpsOrFromLoopbackToLoopback) {
  LoopbackServer secure(redirect_to_query);
  LoopbackServer other_secure(redirect_to_query);
  LoopbackServer plain(redirect_to_query, LoopbackServer::Certificate::PlainHttp);
  LoopbackServer plain_target(redirect_to_query, LoopbackServer::Certificate::PlainHttp);
  const std::string to_plain = plain_target.url("/x");
  // The port lets the cases reach the same plain server under the name localhost instead of the
  // address that url() gives.
  const std::string port = std::to_string(plain_target.port());
  struct Case {
    std::string name;
    std::string start;
    std::string refused_at;  // empty: followed to the end
  };
  // A plain target is followed only when the redirecting request was itself plain loopback and the
  // target uses the loopback address. The name localhost is refused even from loopback, and one
  // hop over https loses the exception.
  std::vector<Case> cases = {
      {"https to https", secure.url("/go?" + other_secure.url("/x")), ""},
      {"loopback to loopback", plain.url("/go?" + to_plain), ""},
      {"loopback to https", plain.url("/go?" + secure.url("/x")), ""},
      {"https to the plain loopback address", secure.url("/go?" + to_plain),
       secure.url("/go?" + to_plain)},
      {"https to plain localhost", secure.url("/go?http://localhost:" + port + "/x"),
       secure.url("/go?http://localhost:" + port + "/x")},
      {"loopback to plain localhost", plain.url("/go?http://localhost:" + port + "/x"),
       plain.url("/go?http://localhost:" + port + "/x")},
      // the exception belongs to the request being redirected, not to where the chain began
      {"loopback, https, then plain", plain.url("/go?" + secure.url("/go?" + to_plain)),
       secure.url("/go?" + to_plain)},
  };
  HttpsClient http = client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = http.get(c.start);
    if (c.refused_at.empty()) {
      ASSERT_TRUE(response) << response.error().one_line();
      EXPECT_EQ(read_all(*response), "arrived");
      continue;
    }
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().outermost(), "error following redirect for url (" + c.refused_at + ")");
    // The second message is the cause; its presence is required but its wording is left open.
    EXPECT_EQ(response.error().messages().size(), 2u);
  }
  // only the loopback-to-loopback case ever reached the plain server
  ASSERT_EQ(plain_target.requests().size(), 1u);
}

TEST(HttpsClient, UnusableAddressesAreBuilderErrors) {
  HttpsClient http = client();
  // In turn: no host, no scheme, a space inside the host, and nothing at all. The message is the
  // same for each and does not repeat the address.
  for (std::string address : {"https://", "no scheme at all", "https://exa mple.com/x", ""}) {
    auto response = http.get(address);
    ASSERT_FALSE(response) << address;
    EXPECT_EQ(response.error().one_line(), "builder error: malformed address") << address;
  }
}

TEST(HttpsClient, TrustsOnlyTheBuiltInRoots) {
  // an environment that points TLS libraries at another root must not widen the trust
  ::setenv("SSL_CERT_FILE", testing::material("untrusted-ca.pem").c_str(), 1);
  ::setenv("CURL_CA_BUNDLE", testing::material("untrusted-ca.pem").c_str(), 1);
  // Both certificates must be refused with the same message. The client is built inside the loop,
  // after the variables are set, so it would pick them up if it looked at them.
  for (auto certificate : {LoopbackServer::Certificate::Untrusted,
                           LoopbackServer::Certificate::WrongHost}) {
    LoopbackServer server([](Connection& c) { c.respond(200, "OK", "secret"); }, certificate);
    HttpsClient http = client();
    auto response = http.get(server.url("/x"));
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().one_line(), "error sending request for url (" + server.url("/x") +
                                               "): the server's certificate was not accepted");
  }
  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("CURL_CA_BUNDLE");
}

// Where the library takes no blob, the roots are in a file that no other process can have put
// there, and that goes with the client.
TEST(HttpsClient, RootsFileIsPrivateAndGoesWithTheClient) {
  // With TMPDIR pointing at a new folder, whatever the client puts into the temporary folder can
  // be listed without entries of other programs.
  const testing::ScratchDir scratch_dir("velmarion-roots-test-");
  const std::filesystem::path& scratch = scratch_dir.path();
  testing::ScopedEnv tmpdir("TMPDIR", scratch.string());
  std::vector<std::filesystem::path> folders;
  {
    // The inner block ends the client's life before the final check that the folder is empty,
    // while the listing is taken with the client still alive.
    HttpsClient http = client();
    for (const auto& entry : std::filesystem::directory_iterator(scratch)) folders.push_back(entry);
    if (curl_ways().roots_as_blob) {
      EXPECT_TRUE(folders.empty());
    } else {
      // Has to stop the test on failure, because the lines below use folders[0].
      ASSERT_EQ(folders.size(), 1u);
      EXPECT_TRUE(folders[0].filename().string().starts_with("velmarion-roots-"));
      struct stat folder {}, file {};
      // lstat does not follow links, so a symbolic link in place of the file would fail the
      // regular-file check instead of passing as its target.
      ASSERT_EQ(::lstat(folders[0].c_str(), &folder), 0);
      ASSERT_EQ(::lstat((folders[0] / "roots.pem").c_str(), &file), 0);
      // The mask keeps the set-user, set-group and sticky bits as well, so exactly 0700 also means
      // that none of those is set.
      EXPECT_EQ(folder.st_mode & 07777, 0700u);
      EXPECT_TRUE(S_ISREG(file.st_mode));
      EXPECT_EQ(file.st_mode & 07777, 0600u);
      EXPECT_EQ(testing::read_file(folders[0] / "roots.pem"), testing::test_settings().root_certs_pem);
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(scratch));
}

TEST(HttpsClient, RefusedConnectionIsASendingError) {
  std::string address;
  {
    // The server lives only for this block. Its address is kept and used after it is gone, when
    // nothing listens on that port any more.
    LoopbackServer gone([](Connection&) {});
    address = gone.url("/m");
  }
  HttpsClient http = client();
  auto response = http.get(address);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().one_line(),
            "error sending request for url (" + address + "): could not connect to the server");
}

TEST(HttpsClient, HeadThatNeverArrivesFailsAtTheRequestLimit) {
  // The connection is accepted but no byte of a head is sent, so the 300 ms request limit has to
  // end the wait, long before the 10 s pause is over.
  LoopbackServer server([](Connection& c) { c.pause(10s); });
  HttpsClient http = client(ClientLimits{2000ms, 300ms});
  auto response = http.get(server.url("/slow"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().outermost(),
            "error sending request for url (" + server.url("/slow") + ")");
}

TEST(HttpsClient, ReadsStallPastTheIdleLimitButSlowSteadyBodiesComplete) {
  // 12 bytes, one every 100 ms: each read waits far less than the 400 ms idle limit, the whole
  // body takes three times as long
  LoopbackServer steady([](Connection& c) {
    c.write_head(200, "OK", "Content-Length: 12\r\n");
    for (int i = 0; i < 12; ++i) {
      // Ends the handler early when a write or a pause reports failure.
      if (!c.write("x") || !c.pause(100ms)) return;
    }
  });
  HttpsClient http = client(ClientLimits{2000ms, 400ms});
  auto response = http.get(steady.url());
  ASSERT_TRUE(response) << response.error().one_line();
  EXPECT_EQ(read_all(*response), std::string(12, 'x'));

  // Announces 10 bytes, sends 3 and goes silent. The first read must hand over those 3 without
  // waiting to fill its 64-byte buffer; the second must fail after the limit rather than return
  // zero, which would look like a complete body.
  LoopbackServer stalled([](Connection& c) {
    c.write_head(200, "OK", "Content-Length: 10\r\n");
    c.write("abc");
    c.pause(10s);
  });
  auto stalling = http.get(stalled.url());
  ASSERT_TRUE(stalling);
  std::array<std::byte, 64> buffer;
  auto first = stalling->read(buffer);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 3u);
  auto second = stalling->read(buffer);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().outermost(), "error reading response body");
}

TEST(HttpsClient, BodyCutOffBeforeItsLengthIsAReadError) {
  LoopbackServer server([](Connection& c) {
    c.write_head(200, "OK", "Content-Length: 100000\r\n");
    c.write(std::string(40000, 'y'));
    c.drop();
  });
  HttpsClient http = client();
  auto response = http.get(server.url());
  ASSERT_TRUE(response);
  // Larger than the announced 100000 bytes, so a short read here does not come from a full buffer.
  std::array<std::byte, 131072> buffer;
  std::size_t total = 0;
  for (;;) {
    auto count = response->read(buffer);
    if (!count) {
      EXPECT_EQ(count.error().one_line(), "error reading response body: the connection ended before the body was complete");
      break;
    }
    ASSERT_NE(*count, 0u) << "a cut-off body must not look like a clean end";
    total += *count;
  }
  // An upper bound, not an exact count: bytes sent just before the drop need not all have been
  // handed to the reader.
  EXPECT_LE(total, 40000u);
}

TEST(HttpsClient, ChunkedBodyAnnouncesNoLengthAndReadsRespectTheBuffer) {
  // The handler sends 50000 and 3 bytes as two chunks, then an empty one that marks the end of the
  // body.
  LoopbackServer server([](Connection& c) {
    c.write_head(200, "OK", "Transfer-Encoding: chunked\r\n");
    c.write_chunk(std::string(50000, 'a'));
    c.write_chunk(std::string(3, 'b'));
    c.write_chunk("");
  });
  HttpsClient http = client();
  auto response = http.get(server.url());
  ASSERT_TRUE(response);
  EXPECT_FALSE(response->content_length());
  // Far smaller than the first chunk, so the 50003 bytes take at least 13 reads, and none may
  // exceed the buffer.
  std::array<std::byte, 4096> small;
  std::size_t total = 0;
  for (;;) {
    auto count = response->read(small);
    ASSERT_TRUE(count);
    if (*count == 0) break;
    EXPECT_LE(*count, small.size());
    total += *count;
  }
  EXPECT_EQ(total, 50003u);
}

// The head is read by parse_response_head: a length beside chunks announces nothing, and
// fields after the body (a chunked body's trailer) change nothing.
TEST(HttpsClient, ReadsTheHeadThroughTheResponseHeadReader) {
  // The length of 99 contradicts the 3 bytes really sent; trusting it would announce a wrong size.
  // The last chunk is written by hand because a trailer field has to stand between its zero size
  // and the closing blank line.
  LoopbackServer trailer([](Connection& c) {
    c.write_head(200, "OK", "Transfer-Encoding: chunked\r\nContent-Length: 99\r\n");
    c.write_chunk("abc");
    c.write("0\r\nX-Checksum: 1\r\n\r\n");
  });
  HttpsClient http = client();
  auto response = http.get(trailer.url());
  ASSERT_TRUE(response) << response.error().one_line();
  EXPECT_FALSE(response->content_length());
  EXPECT_EQ(read_all(*response), "abc");
}

// The body takes about 20 times 100 ms, or 2 s, against a limit of 500 ms. Every single gap is
// well under the limit, so separate reads would get through; read_to_end applies it to the whole
// body.
TEST(HttpsClient, WholeBodyMustArriveWithinOneDeadline) {
  LoopbackServer server([](Connection& c) {
    c.write_head(200, "OK", "Content-Length: 20\r\n");
    for (int i = 0; i < 20; ++i) {
      if (!c.write("z") || !c.pause(100ms)) return;
    }
  });
  HttpsClient http = client(ClientLimits{2000ms, 500ms});
  auto response = http.get(server.url());
  ASSERT_TRUE(response);
  auto body = response->read_to_end();
  ASSERT_FALSE(body) << "the limit passed before the whole body arrived";
  // Compares the whole error, so no further cause may be attached, and the wording differs from
  // that of a failed single read.
  EXPECT_EQ(body.error(), InstallerError("error decoding response body"));
}

}  // namespace
}  // namespace velmarion
