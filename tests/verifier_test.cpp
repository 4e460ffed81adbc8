/*
 * Exercises the strict Base64 decoder, the minisign key and signature formats, and the package
 * check built on them, using fixed pseudo-random packages and signatures made on the spot with two
 * test keys. A typical case signs a package, wraps the signature file into a manifest field, then
 * calls prepare, update for the chunks and finish. Problems in the key or the field must surface
 * in prepare, while a wrong digest or signature can only surface in finish. The last tests run the
 * real minisign program in both directions, so that agreement does not rest on our own signing and
 * checking code alone.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <random>
#include <sstream>

#include "package/base64.hpp"
#include "package/minisign_format.hpp"
#include "package/verifier.hpp"
#include "secret_key_file.hpp"
#include "support/files.hpp"
#include "support/paths.hpp"
#include "support/signing.hpp"

namespace velmarion {
namespace {

using testing::bytes_of;
using testing::load_secret_key;
using testing::manifest_signature_field;
using testing::material;
using testing::run_minisign;
using testing::sha256_hex;
using testing::sign;
using testing::signature_file;
using Bytes = std::vector<std::byte>;

// These texts are compared whole with the outermost message of an error, so a change of wording in
// the verifier has to be repeated here. The details beneath are matched by substring only.
constexpr std::string_view KEY_INVALID = "内置更新公钥无效";
constexpr std::string_view BASE64_INVALID = "安装包签名 Base64 格式无效";
constexpr std::string_view ENCODING_INVALID = "安装包签名文本编码无效";
constexpr std::string_view FORMAT_INVALID = "安装包签名格式无效";
constexpr std::string_view START_FAILED = "无法初始化安装包签名校验";
constexpr std::string_view SHA256_FAILED = "安装包 SHA-256 校验失败";
constexpr std::string_view SIGNATURE_FAILED = "安装包签名校验失败";

// The C++ standard fixes the output sequence of std::mt19937, so a seed gives the same bytes on
// every platform. Only the low 8 bits of each draw are kept.
Bytes make_package(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (std::byte& b : bytes) b = static_cast<std::byte>(random() & 0xFF);
  return bytes;
}

// Built once on first use and then shared by reference. The size is no multiple of the chunk sizes
// above 7 in feed, so a run ends with a partly filled chunk.
const Bytes& package() {
  static const Bytes bytes = make_package(300001, 1);
  return bytes;
}
// Has the same length as package() and differs only by its seed, so a refusal of it can't come
// from a comparison of sizes.
const Bytes& other_package() {
  static const Bytes bytes = make_package(300001, 2);
  return bytes;
}
// Read from disk once, when first needed; later calls return the same object.
const minisign::SecretKey& release_key() {
  static const minisign::SecretKey key = load_secret_key(material("test-release.key"));
  return key;
}
const minisign::SecretKey& other_key() {
  static const minisign::SecretKey key = load_secret_key(material("other-release.key"));
  return key;
}

// Expects a `from` that is not empty: an empty one would match at every position and the loop
// would keep inserting `to`.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text. When "\n" becomes "\r\n", a search from the start
  // of the insertion would find the new "\n" again and never end.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The file of a good prehashed signature of package() by the release key.
std::string good_file(std::string_view untrusted_comment = "signature from minisign secret key") {
  return signature_file(sign(release_key(), package()), untrusted_comment);
}

// Feeds `bytes` in uneven chunks, as a download would: tiny, odd and larger than a read buffer.
void feed(PackageVerifier& verifier, std::span<const std::byte> bytes) {
  // For the 300001 bytes of package() the first six chunks add up to 201044, and the seventh is
  // cut from 200000 to the remaining 98957. An empty span leads to no update call at all.
  constexpr std::size_t SIZES[] = {1, 4095, 131072, 7, 65536, 333, 200000};
  std::size_t at = 0;
  for (std::size_t i = 0; at < bytes.size(); ++i) {
    // The sizes repeat from the start once they are used up, and the minimum keeps the last chunk
    // inside the data.
    const std::size_t n = std::min(SIZES[i % std::size(SIZES)], bytes.size() - at);
    verifier.update(bytes.subspan(at, n));
    at += n;
  }
}

// prepare (with the test release key unless one is given), feed, finish.
Status verify(std::span<const std::byte> data, std::string_view sha256, std::string_view field,
              std::optional<std::string> key = std::nullopt) {
  auto prepared =
      PackageVerifier::prepare(sha256, field, key.value_or(testing::release_public_key()));
  // A refusal by prepare comes back in the same form as one by finish, so callers can't tell the
  // two apart here. Tests that care about the moment of refusal call prepare themselves.
  if (!prepared) return fail(std::move(prepared.error()));
  PackageVerifier verifier = std::move(*prepared);
  feed(verifier, data);
  return verifier.finish();
}

// The error's outermost message must be `message`; with a `cause`, some message beneath it must
// contain that text, and without one there must be nothing beneath.
void expect_failure(const Status& status, std::string_view message, std::string_view cause) {
  // A fatal assertion leaves only this helper, not the calling test, but it does keep the lines
  // below from reading the error of a successful status.
  ASSERT_FALSE(status.has_value()) << "expected: " << message;
  const auto& messages = status.error().messages();
  EXPECT_EQ(messages.front(), message) << status.error().one_line();
  if (cause.empty()) {
    EXPECT_EQ(messages.size(), 1u) << status.error().one_line();
  } else {
    // The search starts at the second message, so the outermost text can't stand in for the
    // missing cause.
    EXPECT_TRUE(std::any_of(messages.begin() + 1, messages.end(),
                            [&](const std::string& m) { return m.find(cause) != std::string::npos; }))
        << status.error().one_line();
  }
}

// ---- strict Base64 and the minisign formats ------------------------------------------------

TEST(Base64, DecodesOnlyCanonicalPaddedText) {
  // An absent `bytes` means the text must be refused. That differs from an empty one: the empty
  // text is valid and decodes to zero bytes.
  struct Case {
    std::string_view text;
    std::optional<std::string_view> bytes;
  };
  // Stray bits are those left over after the last whole byte. In "QQ==" the second Q is 010000:
  // its first two bits complete the "A" and the other four are zero. R is 010001, so "QR==" would
  // decode to the same "A" with a leftover bit set, and one byte string would have two spellings.
  // In "QUJ=" the J is 001001, whose last two bits should be zero.
  const Case cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"QUJDRA==", "ABCD"},
      {"QQ", std::nullopt},        // padding missing
      {"QQ=", std::nullopt},       // padding short
      {"QQ===", std::nullopt},     // padding too long
      {"QR==", std::nullopt},      // stray bits in the last character
      {"QUJ=", std::nullopt},      // stray bits with one "="
      {"QQ==QQ==", std::nullopt},  // padding in the middle
      {"QU\nJD", std::nullopt},    // white space inside
      {" QUJD", std::nullopt},
      {"QUJD\n", std::nullopt},
      {"QU-_", std::nullopt},      // the URL alphabet
      {"====", std::nullopt},
  };
  for (const Case& c : cases) {
    auto decoded = decode_base64(c.text);
    if (c.bytes) {
      ASSERT_TRUE(decoded) << c.text;
      EXPECT_TRUE(std::ranges::equal(*decoded, bytes_of(*c.bytes))) << c.text;
    } else {
      ASSERT_FALSE(decoded) << c.text;
      // The refusals share one message without any cause beneath it, whatever the reason.
      EXPECT_EQ(decoded.error().one_line(), "invalid base64");
    }
  }
  // Lengths 0 to 100 cover the three remainders modulo 3, and so endings with no, one and two
  // padding characters.
  const Bytes data = make_package(100, 3);
  for (std::size_t n = 0; n <= data.size(); ++n) {
    auto round_trip = decode_base64(encode_base64(std::span(data).first(n)));
    ASSERT_TRUE(round_trip);
    EXPECT_TRUE(std::ranges::equal(*round_trip, std::span(data).first(n)));
  }
}

// Loads a key from its file, writes it again and compares with the original text, so reading and
// writing have to agree on each byte of the layout.
TEST(MinisignFormat, WritesKeyFilesByteForByteAsMinisignDoes) {
  for (const char* name : {"test-release", "other-release"}) {
    const std::string base = name;
    const minisign::SecretKey key = load_secret_key(material((base + ".key").c_str()));
    EXPECT_EQ(release_tool::unencrypted_secret_key_file(key).text(),
              testing::read_file(material((base + ".key").c_str())));
    const std::string public_file = testing::read_file(material((base + ".pub").c_str()));
    EXPECT_EQ(minisign::format_public_key_file(testing::public_key_of(key)), public_file);
    // Parsing takes just the key text, whereas the comparison above covers the whole public key
    // file including its comment line.
    auto parsed = minisign::parse_public_key(testing::read_public_key_text(material((base + ".pub").c_str())));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, testing::public_key_of(key));
  }
  // A literal pins the order and case of the digits, which a round trip through our own code would
  // not notice if both directions were wrong alike.
  EXPECT_EQ(minisign::key_id_text(release_key().key_id), "D9B3D0E6040CBD02");
}

TEST(MinisignFormat, SignatureFileRoundTripsAndKeepsTheTrustedCommentText) {
  testing::SignOptions options;
  // The colon, the quotes, the multi-byte characters and above all the tab at the very end would
  // expose a parser that splits at the wrong place or trims the line.
  options.trusted_comment = "版本 1.2.3 : with \"quotes\" and a tab\t";
  const minisign::Signature signature = sign(release_key(), package(), options);
  auto parsed = minisign::parse_signature_file(signature_file(signature));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, signature);
}

// ---- verification ---------------------------------------------------------------------------

TEST(PackageVerifier, AcceptsAGoodPackageWhateverTheFieldsHarmlessVariations) {
  // The digest, the field and the signature are valid throughout; the rows vary only the spelling
  // around them, which must not change the verdict.
  const std::string digest = sha256_hex(package());
  std::string upper_digest = digest;
  // Only the digits a to f change, so the text still names the same digest.
  std::ranges::transform(upper_digest, upper_digest.begin(), [](char c) { return std::toupper(c); });
  const std::string field = manifest_signature_field(good_file());
  testing::SignOptions chinese;
  chinese.trusted_comment = "Velmarion 2.0 正式版";
  testing::SignOptions empty;
  empty.trusted_comment = "";

  struct Case {
    const char* name;
    std::string sha256;
    std::string field;
  };
  // White space is tolerated around the field, not inside it. In the CR LF row the CR has to be
  // dropped before the trusted comment is checked, since the comment was signed without it. The
  // untrusted comment can be replaced freely because no signature covers it. Some rows call
  // good_file() twice and rely on both results having the same length and the same first line.
  const Case cases[] = {
      {"a plain field", digest, field},
      {"a field ending with a line feed", digest, field + "\n"},
      {"a field between spaces, tabs and CR LF", digest, "  \t" + field + " \r\n"},
      {"a field between ideographic, no-break and paragraph spaces", digest,
       "\u3000\u3000" + field + "\u00a0\u2029\u205f"},
      {"an upper-case digest", upper_digest, field},
      {"a file with CR LF line ends", digest,
       manifest_signature_field(replace_all(good_file(), "\n", "\r\n"))},
      {"a file with lines after the fourth", digest,
       manifest_signature_field(good_file() + "more\n\nand more\n")},
      {"a file without a final line feed", digest,
       manifest_signature_field(good_file().substr(0, good_file().size() - 1))},
      {"a file whose untrusted comment is not minisign's", digest,
       manifest_signature_field("whatever 注释\n" + good_file().substr(good_file().find('\n') + 1))},
      {"a Chinese trusted comment", digest,
       manifest_signature_field(signature_file(sign(release_key(), package(), chinese)))},
      {"an empty trusted comment", digest,
       manifest_signature_field(signature_file(sign(release_key(), package(), empty)))},
  };
  for (const Case& c : cases) {
    const Status status = verify(package(), c.sha256, c.field);
    // A non-fatal check lets the remaining rows run, and the error is only read when there is one.
    EXPECT_TRUE(status) << c.name << ": " << (status ? "" : status.error().one_line());
  }
}

TEST(PackageVerifier, AcceptsAKeyMarkedPrehashedAndAnEmptyPackage) {
  minisign::PublicKey key = testing::public_key_of(release_key());
  // Public keys normally carry the legacy algorithm mark even when they verify prehashed
  // signatures, so a key with the prehashed mark has to be built by hand.
  key.algorithm = minisign::Algorithm::Prehashed;
  EXPECT_TRUE(verify(package(), sha256_hex(package()), manifest_signature_field(good_file()),
                     minisign::format_public_key(key)));

  // With no bytes feed never calls update, so finish runs directly after prepare and must compare
  // against the digest of empty input.
  const Bytes nothing;
  const std::string field = manifest_signature_field(signature_file(sign(release_key(), nothing)));
  EXPECT_TRUE(verify(nothing, sha256_hex(nothing), field));
}

// A field whose Base64 ends with "=" padding: the file length is chosen so.
std::string padded_field() {
  // Each further "a" makes the file one byte longer. Base64 has no padding only when the length is
  // a multiple of 3, so if the first field has none, the second ends with "==" and the loop stops.
  for (std::string comment = "a";; comment += "a") {
    std::string field = manifest_signature_field(good_file(comment));
    if (field.back() == '=') return field;
  }
}

// The signature file with its line `index` (0-based) changed by `change`.
std::string with_line(std::string file, std::size_t index,
                      const std::function<std::string(std::string)>& change) {
  // The lines are split at "\n" and written back with one each, so the result ends with a line
  // feed even if the input did not. An index past the end changes nothing.
  std::vector<std::string> lines;
  std::istringstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += (i == index ? change(lines[i]) : lines[i]) + "\n";
  }
  return out;
}

std::string with_stray_bits(std::string field) {
  // the last character before the padding gets its lowest bit set
  const std::size_t last = field.find_last_not_of('=');
  constexpr std::string_view ALPHABET =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Works only on padded text, where the last character has unused low bits that are zero: "QQ=="
  // becomes "QR==", index 16 turning into 17. Without padding this bit would be data and the
  // result a valid encoding of other bytes. The index stays at most 63.
  field[last] = ALPHABET[ALPHABET.find(field[last]) | 1];
  return field;
}

// Expects a file that ends with a line feed.
std::string without_last_line(const std::string& file) {
  // Starting at size - 2 skips the final line feed and finds the one before it. For "a\nb\n" the
  // search starts at index 2, finds index 1 and leaves "a\n".
  const std::size_t end = file.rfind('\n', file.size() - 2);
  return file.substr(0, end + 1);
}

// Walks through the stages of prepare in order: Base64, then UTF-8, then the four-line format,
// then the match with the release key. The expected message names the stage that has to refuse.
TEST(PackageVerifier, RefusesABadSignatureFieldBeforeAnyPackageByte) {
  const std::string field = padded_field();
  const std::string file = good_file();
  // An insertion in the middle can't be removed by the trimming at both ends of the field.
  const std::size_t middle = field.size() / 2;
  minisign::Signature legacy_signature =
      sign(release_key(), package(), {minisign::Algorithm::Legacy, "legacy"});

  struct Case {
    const char* name;
    std::string field;
    std::string_view message;
    std::string_view cause;
  };
  // The byte offsets follow from the prefix: after "xy" the bad sequence begins at byte 2. The
  // zero-width space is not among the white space trimmed from the field, so it reaches the
  // decoder. A blank field trims to nothing, decodes to an empty text and fails for its lines, not
  // its Base64. An empty fourth line counts as a line, hence the complaint about 64 bytes. The
  // legacy signature by another key has two defects, and the key id is the one reported.
  const Case cases[] = {
      {"a line break inside the Base64", field.substr(0, middle) + "\n" + field.substr(middle),
       BASE64_INVALID, "invalid base64"},
      {"a space inside the Base64", field.substr(0, middle) + " " + field.substr(middle),
       BASE64_INVALID, "invalid base64"},
      {"Base64 without its padding", field.substr(0, field.find('=')), BASE64_INVALID,
       "invalid base64"},
      {"Base64 with stray bits", with_stray_bits(field), BASE64_INVALID, "invalid base64"},
      {"Base64 after a white space look-alike (zero-width space)", "\u200b" + field,
       BASE64_INVALID, "invalid base64"},
      {"a lone 0xFF byte", manifest_signature_field("\xff" + file), ENCODING_INVALID,
       "invalid UTF-8 at byte 0"},
      {"an overlong slash", manifest_signature_field("x\xc0\xaf" + file), ENCODING_INVALID,
       "invalid UTF-8 at byte 1"},
      {"an encoded surrogate", manifest_signature_field("xy\xed\xa0\x80" + file),
       ENCODING_INVALID, "invalid UTF-8 at byte 2"},
      {"a code point above U+10FFFF", manifest_signature_field("\xf4\x90\x80\x80" + file),
       ENCODING_INVALID, "invalid UTF-8"},
      {"a truncated sequence at the end", manifest_signature_field(file + "\xe4\xb8"),
       ENCODING_INVALID, "invalid UTF-8"},
      {"an empty text", manifest_signature_field(""), FORMAT_INVALID, "fewer than 4 lines"},
      {"a blank field", " \n\u3000", FORMAT_INVALID, "fewer than 4 lines"},
      {"a file of three lines", manifest_signature_field(without_last_line(file)),
       FORMAT_INVALID, "fewer than 4 lines"},
      {"a file of three lines without a final line feed",
       manifest_signature_field(without_last_line(file).substr(0, without_last_line(file).size() - 1)),
       FORMAT_INVALID, "fewer than 4 lines"},
      {"a file of three lines and an empty fourth",
       manifest_signature_field(without_last_line(file) + "\n"), FORMAT_INVALID, "64 bytes"},
      {"line 3 without its prefix",
       manifest_signature_field(with_line(file, 2, [](std::string line) {
         // What remains starts with "comment: ", so the line is still there and only its prefix is
         // wrong.
         return line.substr(std::string_view("trusted ").size());
       })),
       FORMAT_INVALID, "trusted comment"},
      {"a CR alone as line end",
       manifest_signature_field(replace_all(file, "\n", "\r")), FORMAT_INVALID,
       "fewer than 4 lines"},
      {"line 2 not Base64",
       manifest_signature_field(with_line(file, 1, [](std::string line) { return line + "!"; })),
       FORMAT_INVALID, "invalid base64"},
      {"line 2 one byte short",
       manifest_signature_field(with_line(file, 1, [](std::string line) {
         // The line decodes to 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the
         // signature. Dropping one and encoding again gives valid Base64, so the length check is
         // what must refuse it.
         auto bytes = decode_base64(line).value();
         bytes.pop_back();
         return encode_base64(bytes);
       })),
       FORMAT_INVALID, "74 bytes"},
      {"line 4 one byte long",
       manifest_signature_field(with_line(file, 3, [](std::string line) {
         auto bytes = decode_base64(line).value();
         // Makes 65 bytes out of the 64 of the global signature, again in valid Base64.
         bytes.push_back(std::byte{0});
         return encode_base64(bytes);
       })),
       FORMAT_INVALID, "64 bytes"},
      {"an unknown algorithm",
       manifest_signature_field(with_line(file, 1, [](std::string line) {
         auto bytes = decode_base64(line).value();
         // The first byte of the mark stays intact, so a parser looking at that byte alone would
         // let this through.
         bytes[1] = std::byte{'x'};
         return encode_base64(bytes);
       })),
       FORMAT_INVALID, "algorithm"},
      {"a signature by another key",
       manifest_signature_field(signature_file(sign(other_key(), package()))), START_FAILED,
       "key id does not match"},
      {"a legacy signature by the release key",
       manifest_signature_field(signature_file(legacy_signature)), START_FAILED,
       "legacy signatures are not accepted"},
      {"a legacy signature by another key",
       manifest_signature_field(
           signature_file(sign(other_key(), package(), {minisign::Algorithm::Legacy, "x"}))),
       START_FAILED, "key id does not match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // prepare alone decides: no package byte is needed for any of these
    auto prepared =
        PackageVerifier::prepare(sha256_hex(package()), c.field, testing::release_public_key());
    // A prepare that succeeds is turned into a successful status, which expect_failure then
    // reports as the error it is in this test.
    expect_failure(prepared ? Status() : Status(fail(prepared.error())), c.message, c.cause);
  }
}

// A key text encodes 42 bytes, that is 2 for the algorithm, 8 for the key id and 32 for the key,
// and so has 56 characters without padding.
TEST(PackageVerifier, RefusesAnInvalidReleaseKeyFirst) {
  const std::string good_key = testing::public_key_text(release_key());
  Bytes wrong_algorithm = decode_base64(good_key).value();
  // Keeps the length right, so the algorithm mark is the only thing to object to.
  wrong_algorithm[0] = std::byte{'X'};
  // 41 bytes still encode to 56 characters, the last being "=", so the length of the text doesn't
  // give the short key away.
  Bytes short_key = decode_base64(good_key).value();
  short_key.pop_back();

  // The list holds cut, extended and altered forms of the good key, and a whole public key file,
  // whose comment line does not belong in a built-in key.
  const std::string keys[] = {
      "",
      good_key.substr(0, 55),
      good_key + "\n",  // a built-in key is taken as it is, untrimmed
      encode_base64(short_key),
      encode_base64(wrong_algorithm),
      testing::read_file(material("test-release.pub")),
  };
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    // the signature field is garbage too: the key is looked at first
    auto prepared = PackageVerifier::prepare(sha256_hex(package()), "not base64", key);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().outermost(), KEY_INVALID);
    // Beneath the outermost message there must be at least one more that tells what is wrong with
    // the key.
    EXPECT_GE(prepared.error().messages().size(), 2u);
  }
  // The unaltered text is accepted, so the refusals above come from the alterations and not from
  // the text they started with.
  EXPECT_TRUE(verify(package(), sha256_hex(package()), manifest_signature_field(good_file()),
                     good_key));
}

// The signatures here are all well formed and carry the release key's id, so prepare accepts them
// and the refusal is left to finish.
TEST(PackageVerifier, FinishComparesTheDigestFirstThenBothSignatures) {
  const std::string digest = sha256_hex(package());
  const minisign::Signature good = sign(release_key(), package());

  minisign::Signature altered_comment = good;
  // The signature over the package stays good. The global signature covers that signature together
  // with the trusted comment, so it alone no longer fits.
  altered_comment.trusted_comment += " (altered)";

  minisign::Signature foreign_global = good;
  testing::SignOptions other_comment;
  other_comment.trusted_comment = "timestamp:1760000001\tfile:other.tar.gz";
  // Only the global signature is taken over. It is genuine and by the right key, but was made for
  // another signature and another comment.
  foreign_global.global_signature = sign(release_key(), other_package(), other_comment).global_signature;

  minisign::Signature flipped = good;
  // The exclusive or changes the byte whatever its value was, which assigning a constant would not
  // guarantee.
  flipped.signature[10] ^= std::byte{1};

  struct Case {
    const char* name;
    Bytes data;
    std::string sha256;
    minisign::Signature signature;
    std::string_view message;
    std::string_view cause;
  };
  // Another package spoils both the digest and the signature, and the digest error is the one
  // reported because it is compared first. To reach the signature check, the third row gives that
  // package its own digest. A digest one digit short is not refused by prepare; it simply fails
  // the comparison in finish. Digest errors have no cause beneath them.
  const Case cases[] = {
      {"another package under the wrong digest", other_package(), digest, good, SHA256_FAILED, ""},
      {"a package one byte short", Bytes(package().begin(), package().end() - 1), digest, good,
       SHA256_FAILED, ""},
      {"another package under its own digest", other_package(), sha256_hex(other_package()), good,
       SIGNATURE_FAILED, "signature verification failed"},
      {"a trusted comment altered after signing", package(), digest, altered_comment,
       SIGNATURE_FAILED, "trusted comment signature verification failed"},
      {"a global signature from another file", package(), digest, foreign_global,
       SIGNATURE_FAILED, "trusted comment signature verification failed"},
      {"a flipped signature bit", package(), digest, flipped, SIGNATURE_FAILED,
       "signature verification failed"},
      {"a digest of the right length in other digits", package(), std::string(64, '0'), good,
       SHA256_FAILED, ""},
      {"a digest one digit short", package(), digest.substr(1), good, SHA256_FAILED, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto prepared = PackageVerifier::prepare(
        c.sha256, manifest_signature_field(signature_file(c.signature)), testing::release_public_key());
    // Has to stop the test on failure, since the next lines use the prepared verifier in place.
    ASSERT_TRUE(prepared) << prepared.error().one_line();
    feed(*prepared, c.data);
    expect_failure(prepared->finish(), c.message, c.cause);
  }
}

// ---- the real minisign tool -----------------------------------------------------------------

TEST(MinisignInterop, SignaturesFromTheToolAreAcceptedOnlyWhenPrehashed) {
  // The tool works on real files, so the package and both signatures go into a scratch folder.
  testing::ScratchDir dir;
  const auto package_file = dir.path() / "Velmarion.app.tar.gz";
  testing::write_file(package_file, package());
  const std::string key_file = material("test-release.key").string();

  // Signs in the tool's default, prehashed form, with -t setting the trusted comment that is read
  // back at the end.
  auto run = run_minisign({"-S", "-s", key_file, "-m", package_file.string(), "-x",
                           (dir.path() / "prehashed.minisig").string(), "-t", "Velmarion 版本 2.0"});
  ASSERT_EQ(run.exit_status, 0) << run.output;
  // The same package and key with -l give the legacy form, so the algorithm is what separates the
  // accepted signature from the refused one.
  run = run_minisign({"-S", "-l", "-s", key_file, "-m", package_file.string(), "-x",
                      (dir.path() / "legacy.minisig").string()});
  ASSERT_EQ(run.exit_status, 0) << run.output;

  const std::string digest = sha256_hex(package());
  const std::string prehashed = testing::read_file(dir.path() / "prehashed.minisig");
  EXPECT_TRUE(verify(package(), digest, manifest_signature_field(prehashed) + "\n"));
  expect_failure(verify(package(), digest, manifest_signature_field(testing::read_file(dir.path() / "legacy.minisig"))),
                 START_FAILED, "legacy signatures are not accepted");

  auto parsed = minisign::parse_signature_file(prehashed);
  ASSERT_TRUE(parsed);
  // The comment went through the tool's command line and file output and must come back unchanged,
  // Chinese characters included.
  EXPECT_EQ(parsed->trusted_comment, "Velmarion 版本 2.0");
}

// The opposite direction: a signature made by our code is judged by the tool.
TEST(MinisignInterop, TheToolVerifiesOurSignatures) {
  testing::ScratchDir dir;
  const auto package_file = dir.path() / "Velmarion.app.tar.gz";
  testing::write_file(package_file, package());
  testing::SignOptions options;
  options.trusted_comment = "timestamp:1760000000\tfile:Velmarion.app.tar.gz\t正式版";
  const auto signature_path = dir.path() / "package.minisig";
  testing::write_file(signature_path, signature_file(sign(release_key(), package(), options)));
  auto run = run_minisign({"-V", "-p", material("test-release.pub").string(), "-m",
                           package_file.string(), "-x", signature_path.string()});
  EXPECT_EQ(run.exit_status, 0) << run.output;
  // The tool prints the trusted comment once it has verified it, so finding the text shows that it
  // read the whole line, including the part after the second tab.
  EXPECT_NE(run.output.find("正式版"), std::string::npos) << run.output;

  // and refuses one whose trusted comment was altered, as ours does
  minisign::Signature altered = sign(release_key(), package(), options);
  // Drops the end of the comment but keeps the global signature made for the longer one.
  altered.trusted_comment = "timestamp:1760000000\tfile:Velmarion.app.tar.gz";
  // Overwrites the first signature at the same path, so the second run differs from the first in
  // nothing but this file.
  testing::write_file(signature_path, signature_file(altered));
  run = run_minisign({"-V", "-p", material("test-release.pub").string(), "-m",
                      package_file.string(), "-x", signature_path.string()});
  EXPECT_NE(run.exit_status, 0) << run.output;
}

// Covers keys made by our own generator: the tool has to read both key files, sign with one and
// verify with the other.
TEST(MinisignInterop, TheToolSignsWithAKeyPairWeGenerated) {
  testing::ScratchDir dir;
  const minisign::SecretKey key = testing::generate_secret_key();
  const auto key_file = dir.path() / "fresh.key";
  const auto public_file = dir.path() / "fresh.pub";
  const auto package_file = dir.path() / "Velmarion.app.tar.gz";
  testing::write_file(key_file, std::string(release_tool::unencrypted_secret_key_file(key).text()));
  testing::write_file(public_file, minisign::format_public_key_file(testing::public_key_of(key)));
  testing::write_file(package_file, package());
  // Without -x the tool puts the signature next to the package and appends ".minisig" to its name,
  // which is where it is read from below.
  auto run = run_minisign({"-S", "-s", key_file.string(), "-m", package_file.string()});
  ASSERT_EQ(run.exit_status, 0) << run.output;
  run = run_minisign({"-V", "-p", public_file.string(), "-m", package_file.string()});
  EXPECT_EQ(run.exit_status, 0) << run.output;

  const std::string field = manifest_signature_field(testing::read_file(dir.path() / "Velmarion.app.tar.gz.minisig"));
  // The key has to be given here, because verify otherwise falls back to the test release key, as
  // the last check does on purpose.
  EXPECT_TRUE(verify(package(), sha256_hex(package()), field, testing::public_key_text(key)));
  // the built-in test key does not know this pair
  expect_failure(verify(package(), sha256_hex(package()), field), START_FAILED,
                 "key id does not match");
}

}  // namespace
}  // namespace velmarion
