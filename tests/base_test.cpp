#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/text.hpp"

namespace velmarion {
namespace {

TEST(InstallerError, OneLineFormJoinsTheChainOutermostFirst) {
  EXPECT_EQ(InstallerError("alone").one_line(), "alone");
  InstallerError chain = context("outer", context("middle", InstallerError("inner")));
  EXPECT_EQ(chain.one_line(), "outer: middle: inner");
  EXPECT_EQ(chain.messages().size(), 3u);
  EXPECT_EQ(chain.outermost(), "outer");
}

TEST(InstallerError, OsContextCarriesTheSystemDescriptionBeneath) {
  InstallerError error = os_context("无法创建临时安装目录", ENOENT);
  EXPECT_EQ(error.one_line(), "无法创建临时安装目录: No such file or directory");
}

Result<int> number(bool good) {
  if (!good) return fail("no number");
  return 7;
}

Status nothing(bool good) {
  if (!good) return fail(context("outer", InstallerError("inner")));
  return {};
}

// Doubles the number, passing a failure up unchanged; with a second step that can fail too.
Result<int> twice(bool first_good, bool second_good) {
  const int value = TRY(number(first_good));
  TRY(nothing(second_good));
  return value * 2;
}

TEST(InstallerError, TryPassesTheErrorUpUnchangedOrGivesTheValue) {
  EXPECT_EQ(twice(true, true), Result<int>(14));
  EXPECT_EQ(twice(false, true).error(), InstallerError("no number"));
  EXPECT_EQ(twice(true, false).error().messages(), (std::vector<std::string>{"outer", "inner"}));
  const Result<int> wrapped = number(false).map_error(in_context("on top"));
  EXPECT_EQ(wrapped.error().one_line(), "on top: no number");
}

// A chain on a result is a result again, which may not be dropped either.
static_assert(std::is_same_v<decltype(std::declval<Status>().map_error(in_context("x"))), Status>);
static_assert(std::is_same_v<decltype(std::declval<const Result<int>&>().map([](int v) {
                               return v > 0;
                             })),
                             Result<bool>>);
static_assert(std::is_same_v<decltype(std::declval<Result<int>>().and_then([](int) {
                               return tl::expected<void, InstallerError>();
                             })),
                             Status>);

TEST(InstallerError, JoinMakesOneMessageOfSeveralFailures) {
  const InstallerError joined =
      join("都失败了：", {context("first", InstallerError("a")), InstallerError("second")}, "；");
  EXPECT_EQ(joined.messages(), std::vector<std::string>{"都失败了：first: a；second"});
  EXPECT_EQ(join("none", {}, "；").one_line(), "none");
}

TEST(InstallerError, KeepsItsFirstLabelUnderEveryContextAndIsEqualByItsMessagesAlone) {
  const InstallerError started = InstallerError("inner").labelled("verify");
  const Status failed = Status(fail(started)).map_error(in_context("middle"));
  const InstallerError outer = context("outer", failed.error());
  EXPECT_EQ(outer.label(), "verify");
  EXPECT_EQ(outer.one_line(), "outer: middle: inner");
  // a label given on top of one beneath leaves it: the part that failed named itself first
  const Status relabelled = Status(fail(started)).map_error(labelled("download"));
  EXPECT_EQ(relabelled.error().label(), "verify");
  EXPECT_EQ(InstallerError("inner").label(), "");
  EXPECT_EQ(InstallerError("inner").labelled("download").label(), "download");
  EXPECT_EQ(started, InstallerError("inner"));
  EXPECT_NE(started, InstallerError("other").labelled("verify"));
}

TEST(InstallerErrorDeathTest, MustStopsTheProgramWithTheErrorsOneLineForm) {
  EXPECT_EQ(MUST(number(true)), 7);
  EXPECT_DEATH(MUST(number(false).map_error(in_context("embedded image must be valid"))),
               "^embedded image must be valid: no number\n$");
  EXPECT_DEATH(MUST(nothing(false)), "^outer: inner\n$");
}

TEST(AsciiText, ComparesIgnoringTheCaseOfAsciiLettersOnly) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Content-Length", "content-length", true},
      {"ABCDEF0123", "abcdef0123", true},
      {"", "", true},
      {"chunked", "chunke", false},
      // only A to Z fold: '@' and '`' or '[' and '{' differ by the same bit as a letter's case
      {"@[", "`{", false},
      // bytes of other characters stay as they are: É is not é
      {"\xc3\x89", "\xc3\xa9", false},
      {"\xc3\xa9", "\xc3\xa9", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equal_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(equal_ignoring_ascii_case(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

TEST(UnicodeText, TrimsWhiteSpaceAtBothEndsOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"   ", ""},
      {"1.0", "1.0"},
      {" \t1.0 \n", "1.0"},
      {"\u3000版本 1\u3000", "版本 1"},
      {"\u0085\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205Fx\v\f\r", "x"},
      // U+FEFF and U+200B are not White_Space: they stay.
      {"\uFEFFx\u200B", "\uFEFFx\u200B"},
      // Stray bytes count as text rather than being misread as spaces.
      {" \xA0 ", "\xA0"},
      {"\xC2 ", "\xC2"},
  };
  for (const auto& [input, trimmed] : cases) {
    EXPECT_EQ(trim_unicode_whitespace(input), trimmed) << '"' << input << '"';
  }
}

TEST(UnicodeText, AcceptsOnlyWellFormedUtf8) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"https://example/路径", true},
      {"\U0010FFFF\U0001F600", true},
      {"\x80", false},
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong "/"
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xE4\xB8", false},          // cut short
      {"\xFF", false},
  };
  for (const auto& [input, valid] : cases) {
    EXPECT_EQ(is_valid_utf8(input), valid) << '"' << input << '"';
  }
}

TEST(UnicodeText, OneDecoderStepsOverMalformedSequencesByTheirLongestStart) {
  struct Case {
    std::string text;
    bool valid;
    char32_t code_point;
    std::size_t length;
  };
  const Case cases[] = {
      {"a", true, U'a', 1},
      {"\u8def", true, U'\u8def', 3},
      {"\U0001F600", true, U'\U0001F600', 4},
      {"\xE8\xB7", false, 0, 2},          // cut short after two of three bytes
      {"\xE8\xB7x", false, 0, 2},         // the third byte is no continuation
      {"\xE0\x80\xAF", false, 0, 1},     // overlong: the second byte is already wrong
      {"\xED\xA0\x80", false, 0, 1},     // surrogate
      {"\xF4\x90\x80\x80", false, 0, 1},  // past U+10FFFF
      {"\x80", false, 0, 1},
      {"\xC0\xAF", false, 0, 1},
  };
  for (const Case& c : cases) {
    const Utf8Step step = decode_utf8(c.text, 0);
    EXPECT_EQ(step.valid, c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(step.code_point, c.code_point) << c.text;
    }
    EXPECT_EQ(step.length, c.length) << c.text;
  }
  EXPECT_EQ(decode_utf8_lossy("a\xE8\xB7" "b\xFF"), "a\uFFFDb\uFFFD");
}

}  // namespace
}  // namespace velmarion
