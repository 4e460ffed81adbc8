// Hostile input from the release service: manifests built to exhaust a reader (deep nesting,
// huge numbers, broken UTF-8, NUL bytes), signature fields broken at every byte, and response
// heads that are huge or malformed, sent through the loopback server. Each must end with the
// installer's own answer, never a crash, a hang or a runaway allocation.

#include <gtest/gtest.h>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http_client.hpp"
#include "package/base64.hpp"
#include "package/minisign_format.hpp"
#include "package/texts.hpp"
#include "package/verifier.hpp"
#include "release/fetch.hpp"
#include "support/loopback_server.hpp"
#include "support/paths.hpp"
#include "support/release_fixture.hpp"
#include "support/signing.hpp"
#include "support/test_settings.hpp"

namespace velmarion {
namespace {

using namespace std::chrono_literals;
using testing::Connection;
using testing::LoopbackServer;

constexpr std::string_view DECODE_ERROR = "error decoding response body";
constexpr std::string_view SHA = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr std::size_t MILLION = 1'000'000;

std::string repeat(std::string_view text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// A valid manifest object whose fields are preceded by `extra` (a member text ending in ",").
std::string manifest_with(std::string_view extra, std::string_view size = "1024",
                          std::string_view version = "\"2.4.1\"") {
  return "{" + std::string(extra) + "\"version\":" + std::string(version) +
         ",\"url\":\"https://127.0.0.1/p\",\"sha256\":\"" + std::string(SHA) +
         "\",\"signature\":\"c2ln\",\"size\":" + std::string(size) + "}";
}

TEST(HostileManifest, DeepOrHugeValuesAreReadWithoutRecursionOrCrash) {
  struct Case {
    const char* name;
    std::string body;
    bool accepted;  // a manifest results; otherwise the decoding failure
  };
  const Case cases[] = {
      {"a million nested arrays under an unknown key",
       manifest_with("\"deep\":" + repeat("[", MILLION) + repeat("]", MILLION) + ","), true},
      {"a million nested objects under an unknown key",
       manifest_with("\"deep\":" + repeat("{\"a\":", MILLION) + "0" + repeat("}", MILLION) + ","),
       true},
      {"a million nested arrays never closed", manifest_with("\"deep\":" + repeat("[", MILLION)),
       false},
      {"a million nested arrays at the top", repeat("[", MILLION) + repeat("]", MILLION), false},
      {"a million nested arrays in place of the size",
       manifest_with("", repeat("[", MILLION) + repeat("]", MILLION)), false},
      {"a size of a million digits", manifest_with("", "1" + std::string(MILLION, '0')), false},
      // The reader keeps numbers within the range of a double, as RFC 8259 (section 6) lets a
      // reader do: one beyond it is refused even where it would be skipped.
      {"an unknown number of a million digits",
       manifest_with("\"n\":1" + std::string(MILLION, '0') + ","), false},
      {"an unknown number with a huge exponent", manifest_with("\"n\":1e999999999,"), false},
      {"an unknown number as small as can be", manifest_with("\"n\":1e-999999999,"), true},
      {"the largest size", manifest_with("", "18446744073709551615"), true},
      {"one past the largest size", manifest_with("", "18446744073709551616"), false},
      {"a negative zero size", manifest_with("", "-0"), false},
      {"a version of sixteen million characters",
       manifest_with("", "1024", "\"" + std::string(16 * MILLION, 'v') + "\""), true},
      {"two hundred thousand unknown keys",
       [] {
         std::string members;
         for (int i = 0; i < 200'000; ++i) members += "\"k" + std::to_string(i) + "\":null,";
         return manifest_with(members);
       }(),
       true},
      {"an unknown key repeated", manifest_with("\"k\":1,\"k\":1,"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_manifest(c.body);
    EXPECT_EQ(parsed.has_value(), c.accepted) << (parsed ? "accepted" : parsed.error().one_line());
    if (!parsed) {
      EXPECT_EQ(parsed.error().one_line(), DECODE_ERROR);
    }
  }
}

TEST(HostileManifest, BrokenUtf8AndNulBytesAreRefusedWhereverTheyStand) {
  const std::string broken[] = {
      "\x80",                  // a continuation byte alone
      "\xc0\xaf",              // an overlong slash
      "\xed\xa0\x80",          // an encoded surrogate
      "\xf4\x90\x80\x80",      // above U+10FFFF
      "\xe4\xb8",              // cut short
      "\xf8\x88\x80\x80\x80",  // a five-byte form
      "\xff",
      std::string(1, '\0'),
  };
  for (const std::string& bytes : broken) {
    const std::string places[] = {
        manifest_with("", "1024", "\"2." + bytes + "\""),  // in a field
        manifest_with("\"k" + bytes + "\":1,"),            // in an unknown key
        manifest_with("\"k\":[\"" + bytes + "\"],"),       // deep in an unknown value
        manifest_with("") + bytes,                         // after the document
        bytes + manifest_with(""),                         // before it
    };
    for (const std::string& body : places) {
      SCOPED_TRACE(::testing::PrintToString(body.substr(0, 60)));
      auto parsed = parse_manifest(body);
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().one_line(), DECODE_ERROR);
    }
  }
  // escapes are decoded as JSON defines them: an escaped NUL is a character like any other,
  // an escaped lone surrogate is no character at all
  auto escaped_nul = parse_manifest(manifest_with("", "1024", "\"2.\\u0000\""));
  ASSERT_TRUE(escaped_nul);
  EXPECT_EQ(escaped_nul->version, std::string("2.\0", 3));
  EXPECT_FALSE(parse_manifest(manifest_with("", "1024", "\"\\ud800\"")));
}

// ---- the signature field, broken at every byte ---------------------------------------------

TEST(HostileSignature, NoChangeOutsideTheUntrustedCommentIsAccepted) {
  static const minisign::SecretKey key =
      testing::load_secret_key(testing::material("test-release.key"));
  const std::string package = testing::random_bytes(4096);
  const std::string file = testing::signature_file(testing::sign(key, testing::bytes_of(package)));
  const auto signed_fields = minisign::parse_signature_file(file).value();
  const std::string digest = testing::sha256_hex(testing::bytes_of(package));
  const std::vector<std::string_view> own_messages = {
      SIGNATURE_BASE64_INVALID_TEXT, SIGNATURE_ENCODING_INVALID_TEXT,
      SIGNATURE_FORMAT_INVALID_TEXT, SIGNATURE_START_FAILED_TEXT, SIGNATURE_MISMATCH_TEXT};

  // the outcome of a field: accepted, or the outermost message of its refusal
  auto verdict = [&](const std::string& field) -> std::string {
    auto verifier = PackageVerifier::prepare(digest, field, testing::release_public_key());
    if (!verifier) return verifier.error().outermost();
    verifier->update(testing::bytes_of(package));
    Status decided = verifier->finish();
    return decided ? "accepted" : decided.error().outermost();
  };
  const std::function<std::string(const std::string&, std::size_t)> mutations[] = {
      [](std::string s, std::size_t i) { return s.erase(i, 1); },
      [](std::string s, std::size_t i) { return s.insert(i, 1, '\n'); },
      [](std::string s, std::size_t i) { return s.insert(i, 1, '\0'); },
      [](std::string s, std::size_t i) { return s.insert(i, "\r\n"); },
      [](std::string s, std::size_t i) { return (s[i] = '\xff', s); },
      [](std::string s, std::size_t i) { return (s[i] = static_cast<char>(s[i] ^ 0x01), s); },
      [](std::string s, std::size_t i) { return (s[i] = s[i] == 'A' ? 'B' : 'A', s); },
      [](std::string s, std::size_t i) { return s.substr(0, i); },
  };
  // what a field carries: its Base64 text, trimmed, decoded
  auto carried = [](std::string_view field) -> std::optional<minisign::Signature> {
    while (!field.empty() && std::isspace(static_cast<unsigned char>(field.front())))
      field.remove_prefix(1);
    while (!field.empty() && std::isspace(static_cast<unsigned char>(field.back())))
      field.remove_suffix(1);
    auto bytes = decode_base64(field);
    if (!bytes) return std::nullopt;
    auto parsed = minisign::parse_signature_file(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!parsed) return std::nullopt;
    return *parsed;
  };
  // the text of the file changed at every byte, and its Base64 field changed at every byte
  const std::string good_field = testing::manifest_signature_field(file);
  std::vector<std::pair<std::string, std::size_t>> fields;
  for (const auto& mutate : mutations) {
    for (std::size_t at = 0; at < file.size(); ++at) {
      fields.emplace_back(testing::manifest_signature_field(mutate(file, at)), at);
    }
    for (std::size_t at = 0; at < good_field.size(); ++at)
      fields.emplace_back(mutate(good_field, at), at);
  }
  int accepted = 0;
  for (const auto& [field, at] : fields) {
    const std::string outcome = verdict(field);
    if (outcome == "accepted") {
      // only what the signature does not cover may differ: the untrusted comment, line ends,
      // surrounding white space and whatever follows the fourth line
      ++accepted;
      EXPECT_EQ(carried(field), signed_fields)
          << "a changed signature was accepted, change at byte " << at;
    } else {
      EXPECT_NE(std::find(own_messages.begin(), own_messages.end(), outcome), own_messages.end())
          << outcome << " at byte " << at;
    }
  }
  EXPECT_GT(fields.size(), 4000u);
  EXPECT_GT(accepted, 0) << "changes of the untrusted comment are accepted";
}

// ---- response heads ------------------------------------------------------------------------

TEST(HostileResponseHead, HugeOrMalformedHeadsEndTheAttemptWithItsDescription) {
  const std::string body = manifest_with("");
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  struct Case {
    const char* name;
    std::string response;
    std::string outcome;  // "accepted", or the failure text; {url} is the address requested
  };
  const std::string sending = "error sending request for url ({url})";
  const Case cases[] = {
      {"a header line of a megabyte",
       "HTTP/1.1 200 OK\r\nX-Big: " + std::string(MILLION, 'x') + "\r\n" + length + "\r\n" + body,
       sending},
      {"a hundred thousand header lines",
       "HTTP/1.1 200 OK\r\n" + repeat("X-Many: " + std::string(90, 'y') + "\r\n", 100'000) +
           length + "\r\n" + body,
       sending},
      {"a status line that is not one", "HTTP/1.1 abc OK\r\n" + length + "\r\n" + body, sending},
      {"no HTTP at all", "hello\r\n\r\n", sending},
      {"a NUL byte in a header",
       "HTTP/1.1 200 OK\r\nX-Nul: a" + std::string(1, '\0') + "b\r\n" + length + "\r\n" + body,
       sending},
      {"a status of 999 and a good manifest", "HTTP/1.1 999 Odd\r\n" + length + "\r\n" + body,
       "accepted"},
      {"a header line without a colon",
       "HTTP/1.1 200 OK\r\nno colon here\r\n" + length + "\r\n" + body, sending},
      {"bare line feeds", "HTTP/1.1 200 OK\n" + length.substr(0, length.size() - 2) + "\n\n" + body,
       "accepted"},
      {"a negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n" + body, sending},
      // curl takes a length it cannot read as none, and of two lengths the last; the body is
      // then read to the connection's end, or to that length, and checked like any other
      {"a length beyond 64 bits",
       "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n" + body, "accepted"},
      {"two lengths that disagree",
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n" + length + "\r\n" + body, "accepted"},
      {"a chunk size that is not hex",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" + body + "\r\n0\r\n\r\n",
       "error reading response body"},
      {"a chunk size beyond 64 bits",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffffffffff\r\n" + body,
       "error reading response body"},
      {"a redirect to a local file",
       "HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n",
       "error following redirect for url ({url})"},
      {"a redirect to an address of a megabyte",
       "HTTP/1.1 302 Found\r\nLocation: /" + std::string(MILLION, 'r') +
           "\r\nContent-Length: 0\r\n\r\n",
       sending},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server([&](Connection& conn) { conn.write(c.response); });
    auto client = testing::build_test_client(ClientLimits{2000ms, 3000ms});
    ASSERT_TRUE(client);
    const std::string url = server.url("/m");
    auto manifest = fetch_manifest(*client, url);
    std::string expected = c.outcome;
    if (auto at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, url);
    EXPECT_EQ(manifest ? "accepted" : manifest.error().one_line(), expected);
  }
}

}  // namespace
}  // namespace velmarion
