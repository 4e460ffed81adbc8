/*
 * Pins down the three steps a manifest goes through: parse_manifest turns text into a struct,
 * validate_manifest judges its values, and write_manifest turns it back into text. The tests build
 * JSON by taking a good manifest's fields as raw text and replacing, dropping or appending pieces,
 * so each body differs from a valid one in a known way. Parsing has a single error text for every
 * bad body, while validation names the first check that fails. Values such as size 0 are therefore
 * read without complaint and refused only by the second step.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "release/manifest.hpp"

namespace velmarion {
namespace {

// Sixteen hex digits four times over, which gives the 64 that the digest check demands.
constexpr std::string_view DIGEST = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Valid in every field. The parse tests use it as the expected value and the validation tests as
// the starting point for each change.
InstallerManifest good_manifest() {
  InstallerManifest m;
  m.version = "1.4.2";
  m.url = "https://download.example/Velmarion-1.4.2.tar.gz";
  m.sha256 = std::string(DIGEST);
  m.signature = "U2lnbmF0dXJl";
  m.size = 1024;
  return m;
}

// The raw JSON of each field of a good manifest, in declared order.
using RawFields = std::vector<std::pair<std::string, std::optional<std::string>>>;
// Each value is dumped as JSON, so strings carry their quotes and the size is bare digits: "1.4.2"
// with quotes, 1024 without. Overrides must be written in the same raw form. The order comes from
// MANIFEST_FIELDS.
RawFields good_fields() {
  const InstallerManifest good = good_manifest();
  RawFields fields;
  for (const ManifestField& field : MANIFEST_FIELDS) {
    fields.emplace_back(field.name, visit_field(field, good, [](const auto& value, const auto&) {
                          return nlohmann::json(value).dump();
                        }));
  }
  return fields;
}

// A manifest object with some fields' raw JSON replaced (nullopt drops the key), `extra`
// members appended after the five.
std::string manifest_object(const RawFields& overrides = {}, const std::string& extra = "") {
  RawFields fields = good_fields();
  // An override whose key matches no field changes nothing and gives no sign of it, so new members
  // have to go through `extra`.
  for (const auto& [key, value] : overrides) {
    for (auto& field : fields) {
      if (field.first == key) field.second = value;
    }
  }
  std::string body = "{";
  for (const auto& [key, value] : fields) {
    if (!value) continue;
    // A body longer than its opening brace already holds a member, so a comma is due. This stays
    // right when the first field is dropped.
    if (body.size() > 1) body += ",";
    body += "\"" + key + "\":" + *value;
  }
  // `extra` is pasted in unchecked, which lets a case add a repeated key, a comment or broken
  // UTF-8.
  if (!extra.empty()) body += (body.size() > 1 ? "," : "") + extra;
  return body + "}";
}

// A depth of 2 gives [[]]. At a million levels, a reader that called itself once per level would
// run out of stack.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// The body is a std::string because some cases contain NUL bytes, at which a plain C string would
// end.
struct DecodeCase {
  const char* name;
  std::string body;
};

// Every body must fail with the same text, whether the syntax, the encoding, a type or the set of
// keys is at fault. A repeated key is refused even if its value is the same or the key is unknown.
TEST(ParseManifest, RejectsEveryBodyOutsideTheReadingRules) {
  const std::string good = manifest_object();
  // Sizes must be plain unsigned integers, so 1024.0 and -0 fail although their values are whole;
  // 18446744073709551616 is 2 to the power 64, one more than fits. Literals with a NUL byte pass
  // their length explicitly: the NUL and "garbage" make 8 bytes. The array form must have exactly
  // five elements in field order, so four, six or a leading size are refused.
  const std::vector<DecodeCase> cases = {
      {"empty body", ""},
      {"only white space", " \n\t "},
      {"missing signature", manifest_object({{"signature", std::nullopt}})},
      {"missing size", manifest_object({{"size", std::nullopt}})},
      {"version repeated", manifest_object({}, R"("version":"1.4.3")")},
      {"size repeated with the same value", manifest_object({}, R"("size":1024)")},
      {"unknown key repeated", manifest_object({}, R"("notes":"a","notes":"b")")},
      {"key in another case", manifest_object({{"version", std::nullopt}}, R"("Version":"1")")},
      {"size as a string", manifest_object({{"size", R"("1024")"}})},
      {"size with an exponent", manifest_object({{"size", "1.5e9"}})},
      {"size with a fraction", manifest_object({{"size", "1024.0"}})},
      {"size negative", manifest_object({{"size", "-1"}})},
      {"size negative zero", manifest_object({{"size", "-0"}})},
      {"size one past the 64-bit range", manifest_object({{"size", "18446744073709551616"}})},
      {"size of four hundred digits", manifest_object({{"size", std::string(400, '9')}})},
      {"size null", manifest_object({{"size", "null"}})},
      {"version null", manifest_object({{"version", "null"}})},
      {"version a number", manifest_object({{"version", "142"}})},
      {"url an array", manifest_object({{"url", R"(["https://a"])"}})},
      {"sha256 an object", manifest_object({{"sha256", R"({"hex":"00"})"}})},
      {"signature a boolean", manifest_object({{"signature", "true"}})},
      {"trailing comma after the object", good + ","},
      {"second JSON value", good + " {}"},
      {"second copy of the manifest", good + good},
      {"NUL byte after the object", good + std::string("\0", 1)},
      {"NUL byte and text after the object", good + std::string("\0garbage", 8)},
      {"raw NUL byte inside a string", manifest_object({{"version", std::string("\"1\0\"", 4)}})},
      {"invalid UTF-8 inside a field",  manifest_object({{"version", "\"1.4\xFF\""}})},
      {"surrogate encoded in UTF-8", manifest_object({{"version", "\"\xED\xA0\x80\""}})},
      {"lone surrogate escape", manifest_object({{"version", R"("\ud800")"}})},
      {"invalid UTF-8 inside an unknown value", manifest_object({}, "\"notes\":\"\xC0\xAF\"")},
      {"invalid UTF-8 after the object", good + "\xFF"},
      {"non-breaking space after the object", good + "\xC2\xA0"},
      {"byte order mark before the object", "\xEF\xBB\xBF" + good},
      {"comment inside the object", manifest_object({}, "/* c */ \"a\":1")},
      {"top-level string", R"("1.4.2")"},
      {"top-level number", "1024"},
      {"top-level null", "null"},
      {"unclosed object", good.substr(0, good.size() - 1)},
      {"array of four", R"(["1", "https://a", "00", "sig"])"},
      {"array of six", R"(["1", "https://a", "00", "sig", 1024, 1])"},
      {"array with size first", R"([1024, "1", "https://a", "00", "sig"])"},
      {"array with a fractional size", R"(["1", "https://a", "00", "sig", 1.0])"},
      {"array with a nested element", R"(["1", "https://a", ["00"], "sig", 1024])"},
      {"array whose values sit in an object", R"([{"version":"1"}, "https://a", "00", "sig", 1])"},
      {"unclosed deep unknown value",
       manifest_object({}, "\"notes\":" + std::string(1'000'000, '['))},
      {"a million nested arrays at the top", nested_arrays(1'000'000)},
  };
  for (const auto& c : cases) {
    const auto result = parse_manifest(c.body);
    // ASSERT ends the test at the first body that is accepted, because the next line reads an
    // error that would not exist.
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().one_line(), "error decoding response body") << c.name;
  }
}

struct ParseCase {
  const char* name;
  std::string body;
  InstallerManifest expected;
};

// Parsing is lenient about what it does not know and literal about what it does: unknown keys of
// any type or depth are skipped, and field text keeps its spaces. Size 0 and the 64-bit maximum
// are both returned as read.
TEST(ParseManifest, ReadsTheObjectAndArrayForms) {
  const InstallerManifest good = good_manifest();
  // Copies the good manifest and applies one change, so an expected value states only how it
  // differs.
  auto with = [&](auto change) {
    InstallerManifest m = good;
    change(m);
    return m;
  };
  const std::vector<ParseCase> cases = {
      {"plain object", manifest_object(), good},
      {"keys in another order, white space around",
       " \r\n\t{ \"size\" : 1024 , \"signature\":\"U2lnbmF0dXJl\", \"sha256\":\"" +
           std::string(DIGEST) +
           "\",\"url\":\"https://download.example/Velmarion-1.4.2.tar.gz\","
           "\"version\":\"1.4.2\" }\n ",
       good},
      {"unknown keys of every type are skipped",
       manifest_object({}, R"("released":"2024-05-01","notes":{"version":"9","zh":["修复",{"size":-1}]},)"
                           R"("flags":[true,false,null],"ratio":-1.5e3,"count":-7,"empty":{})"),
       good},
      {"unknown key named like a field in another case", manifest_object({}, R"("Size":"x")"),
       good},
      {"unknown value nested a million deep",
       manifest_object({}, "\"notes\":" + nested_arrays(1'000'000)), good},
      {"text kept verbatim, escapes decoded",
       manifest_object({{"version", R"(" 1.4.2 ")"}, {"signature", R"("line\nnext\u0021\n")"}}),
       with([](InstallerManifest& m) {
         // The surrounding spaces survive, since parsing does not trim.
         m.version = " 1.4.2 ";
         m.signature = "line\nnext!\n";
       })},
      {"key written with an escape", R"({"vers\u0069on":"1.4.2")" + manifest_object().substr(18),
       good},
      {"size zero is read, judged later", manifest_object({{"size", "0"}}),
       with([](InstallerManifest& m) { m.size = 0; })},
      {"largest 64-bit size", manifest_object({{"size", "18446744073709551615"}}),
       with([](InstallerManifest& m) { m.size = UINT64_MAX; })},
      {"array of the five values in order",
       "[\"1.4.2\", \"https://download.example/Velmarion-1.4.2.tar.gz\", \"" + std::string(DIGEST) +
           "\", \"U2lnbmF0dXJl\", 1024]",
       good},
  };
  for (const auto& c : cases) {
    const auto result = parse_manifest(c.body);
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().one_line();
    EXPECT_EQ(*result, c.expected) << c.name;
  }
}

// A plain function pointer is enough because the changes are lambdas without captures. A message
// of nullopt means that the manifest must pass.
struct ValidateCase {
  const char* name;
  void (*change)(InstallerManifest&);
  std::optional<std::string> message;
};

// The order is version, address, size, digest, signature, so size is judged before the digest
// although it is the last field in the array form. The cases with several faults fix this order:
// each expects the message of the earliest one.
TEST(ValidateManifest, ReportsTheFirstFailingCheckInOrder) {
  const std::vector<ValidateCase> cases = {
      {"good manifest", [](InstallerManifest&) {}, std::nullopt},
      {"version with spaces around passes", [](InstallerManifest& m) { m.version = " 1.4.2 "; },
       std::nullopt},
      {"empty version", [](InstallerManifest& m) { m.version = ""; }, "安装包版本为空"},
      {"version of three spaces", [](InstallerManifest& m) { m.version = "   "; }, "安装包版本为空"},
      {"version of ideographic and other Unicode spaces",
       [](InstallerManifest& m) { m.version = "\u3000\u00A0\t\u2028"; }, "安装包版本为空"},
      {"url over plain HTTP", [](InstallerManifest& m) { m.url = "http://127.0.0.1:8080/p"; },
       "安装包地址必须使用 HTTPS"},
      {"url scheme in upper case", [](InstallerManifest& m) { m.url = "HTTPS://a.example/p"; },
       "安装包地址必须使用 HTTPS"},
      {"url with a leading space", [](InstallerManifest& m) { m.url = " https://a.example/p"; },
       "安装包地址必须使用 HTTPS"},
      {"size at the limit passes", [](InstallerManifest& m) { m.size = 1'500'000'000; },
       std::nullopt},
      {"size one past the limit", [](InstallerManifest& m) { m.size = 1'500'000'001; },
       "安装包大小无效"},
      {"size zero", [](InstallerManifest& m) { m.size = 0; }, "安装包大小无效"},
      {"size at the 64-bit maximum", [](InstallerManifest& m) { m.size = UINT64_MAX; },
       "安装包大小无效"},
      {"digest in upper case passes",
       [](InstallerManifest& m) { m.sha256 = std::string(64, 'F'); }, std::nullopt},
      {"digest of 63 digits", [](InstallerManifest& m) { m.sha256.pop_back(); },
       "安装包 SHA-256 无效"},
      {"digest of 65 digits", [](InstallerManifest& m) { m.sha256 += "0"; },
       "安装包 SHA-256 无效"},
      {"digest holding a g", [](InstallerManifest& m) { m.sha256[10] = 'g'; },
       "安装包 SHA-256 无效"},
      {"digest with a trailing space in place of a digit",
       [](InstallerManifest& m) { m.sha256.back() = ' '; }, "安装包 SHA-256 无效"},
      {"empty signature", [](InstallerManifest& m) { m.signature = ""; }, "安装包签名为空"},
      {"signature of white space", [](InstallerManifest& m) { m.signature = " \r\n\u3000"; },
       "安装包签名为空"},
      {"empty version and plain HTTP url",
       [](InstallerManifest& m) {
         m.version = "";
         m.url = "http://a.example/p";
       },
       "安装包版本为空"},
      {"plain HTTP url, size zero, bad digest, no signature",
       [](InstallerManifest& m) {
         // Everything but the version is wrong here, yet only the address may be reported.
         m.url = "http://a.example/p";
         m.size = 0;
         m.sha256 = "x";
         m.signature = "";
       },
       "安装包地址必须使用 HTTPS"},
      {"size zero and bad digest",
       [](InstallerManifest& m) {
         // With the address valid again, the size must win over the digest.
         m.size = 0;
         m.sha256 = "x";
       },
       "安装包大小无效"},
      {"bad digest and no signature",
       [](InstallerManifest& m) {
         // The last pair: the digest is reported ahead of a signature that is only a space.
         m.sha256 = "x";
         m.signature = " ";
       },
       "安装包 SHA-256 无效"},
  };
  for (const auto& c : cases) {
    // Each case starts from a new copy, so no change carries over to the next.
    InstallerManifest manifest = good_manifest();
    c.change(manifest);
    const Status valid = validate_manifest(manifest);
    // Success is mapped to nullopt, so one comparison catches a wrong message, an unexpected
    // failure and an unexpected pass.
    EXPECT_EQ(valid ? std::nullopt : std::optional(valid.error().one_line()), c.message) << c.name;
  }
}

TEST(WriteManifest, WritesWhatTheReaderReadsBackAndRefusesTextThatIsNotUtf8) {
  InstallerManifest manifest = good_manifest();
  // Spaces, a character outside ASCII and a line break, which JSON must escape, all have to
  // survive the round trip.
  manifest.version = " 1.4.2 \u2713\n";
  for (const int indent : {-1, 2}) {
    const Result<std::string> written = write_manifest(manifest, indent);
    ASSERT_TRUE(written) << written.error().one_line();
    // Comparing whole results makes a parse failure show up as a mismatch, with the written text
    // printed beside it.
    EXPECT_EQ(parse_manifest(*written), Result<InstallerManifest>(manifest)) << *written;
  }
  // Without an indent argument the output must equal the hand-built object byte for byte: same
  // field order, no white space.
  EXPECT_EQ(write_manifest(good_manifest()), Result<std::string>(manifest_object()));
  // The byte FF occurs nowhere in valid UTF-8. Writing has to fail here, since parse_manifest
  // would refuse such text when reading it back.
  manifest.url = "https://a.example/\xFF";
  EXPECT_FALSE(write_manifest(manifest));
}

}  // namespace
}  // namespace velmarion
