/*
 * Tests the installer's screen from its texts up to the geometry it draws. The first groups
 * compare wording, progress, line breaks, key responses and layouts with tables of expected
 * values, measuring text by fixed widths where a width is needed. The drawing tests run frames in
 * a headless shell: they ask the screen where it put a button or node, point, click or press keys
 * there, and read the outcome from the returned report, the shell's context or the vertices of the
 * last frame. Characters new to the fonts are built between frames, so a stage is often drawn more
 * than once before it is measured.
 */
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>

#include <cstdint>
#include <limits>
#include <string>

#include "screen/installer_screen.hpp"
#include "screen/line_breaker.hpp"
#include "screen/texts.hpp"
#include "screen/widgets.hpp"
#include "shell/fonts.hpp"
#include "support/fixed_width_text.hpp"
#include "support/headless_shell.hpp"

namespace velmarion::screen {
namespace {

// 104 MiB exactly (104 × 1,048,576). The 54,525,952 used beside it is 52 MiB, so that pair is
// exactly one half and shows as 50%.
constexpr std::uint64_t PACKAGE = 109'051'904;

// ---- texts ----------------------------------------------------------------------------------

TEST(ScreenTexts, TitleAndExplanationOfEveryStage) {
  struct Case {
    InstallStage stage;
    std::string title;
    std::string explanation;
  };
  // A download of unknown size (total 0) shows a fixed 5% whatever has arrived, and one that
  // exceeds its total stays at 100%. A failure shows its first line followed by the advice: the
  // line ends at the first line feed, a carriage return just before it is dropped, and an empty
  // message gets a general sentence. A message that starts with a line feed is not empty, so its
  // blank first line is kept and the advice begins with the full stop.
  const Case cases[] = {
      {stage::Preparing{}, "正在准备安装", "正在获取最新的安全版本…"},
      {stage::Downloading{0, PACKAGE}, "正在下载 Velmarion", "下载完成后将自动校验并安装（0%）"},
      {stage::Downloading{54'525'952, PACKAGE}, "正在下载 Velmarion",
       "下载完成后将自动校验并安装（50%）"},
      {stage::Downloading{10, 0}, "正在下载 Velmarion", "下载完成后将自动校验并安装（5%）"},
      {stage::Downloading{PACKAGE + 1, PACKAGE}, "正在下载 Velmarion",
       "下载完成后将自动校验并安装（100%）"},
      {stage::Verifying{}, "正在验证安装包", "正在检查文件完整性和发布签名…"},
      {stage::Installing{"2.4.1"}, "正在安装 Velmarion", "正在安装版本 2.4.1，请稍候…"},
      {stage::Launching{"2.4.1"}, "安装即将完成", "Velmarion 2.4.1 已安装，正在启动…"},
      {stage::Finished{"2.4.1"}, "安装完成", "Velmarion 2.4.1 已准备就绪。"},
      // the version is used as it is, braces included
      {stage::Finished{"{}"}, "安装完成", "Velmarion {} 已准备就绪。"},
      {stage::Failed{"Velmarion 解压失败\n第二行"}, "安装未完成",
       "Velmarion 解压失败。请检查网络后重试，或联系管理员。"},
      {stage::Failed{"Velmarion 解压失败\r\n第二行"}, "安装未完成",
       "Velmarion 解压失败。请检查网络后重试，或联系管理员。"},
      {stage::Failed{""}, "安装未完成", "安装器遇到未知错误。请检查网络后重试，或联系管理员。"},
      {stage::Failed{"\nrest"}, "安装未完成", "。请检查网络后重试，或联系管理员。"},
      // a carriage return not followed by a line feed is part of the line
      {stage::Failed{"a\rb"}, "安装未完成", "a\rb。请检查网络后重试，或联系管理员。"},
  };
  // The two texts are compared separately, so a wrong title and a wrong explanation are both
  // reported for the same row.
  for (const Case& c : cases) {
    EXPECT_EQ(stage_title(c.stage), c.title) << c.explanation;
    EXPECT_EQ(stage_explanation(c.stage), c.explanation);
  }
}

TEST(ScreenTexts, PercentIsTheSinglePrecisionFractionTruncated) {
  struct Case {
    std::uint64_t downloaded;
    std::uint64_t total;
    std::string percent;
  };
  // Truncation makes 2/3 read 66, not 67. Near the end the precision matters: PACKAGE - 1 is about
  // 9e-9 short of the whole, while floats just below 1 lie about 6e-8 apart, so the quotient
  // becomes 1 and reads 100. A total of 0 gives the fixed 5, and a download far beyond its total
  // is held at 100.
  const Case cases[] = {
      {29, 100, "29"},  // 0.29f × 100 rounds up to 29 in single precision
      {1, 3, "33"},
      {2, 3, "66"},
      {0, PACKAGE, "0"},
      {54'525'952, PACKAGE, "50"},
      {PACKAGE - 1'048'576, PACKAGE, "99"},
      {PACKAGE - 1, PACKAGE, "100"},  // the quotient narrows to exactly 1 in single precision
      {PACKAGE, PACKAGE, "100"},
      {5, 0, "5"},
      {std::numeric_limits<std::uint64_t>::max(), 1, "100"},
      {1, std::numeric_limits<std::uint64_t>::max(), "0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percent_text(download_fraction(c.downloaded, c.total)), c.percent)
        << c.downloaded << " / " << c.total;
  }
}

TEST(ScreenTexts, ByteCountsInKilobytesThenMegabytesRoundedHalfToEven) {
  struct Case {
    std::uint64_t bytes;
    std::string text;
  };
  // Below 1 MiB the count is whole kilobytes cut off, not rounded: 1023 bytes is 0 KB and
  // 1,048,575 is 1023 KB. From 1 MiB on there is one decimal, and it is rounded: 2,097,151 is a
  // byte short of 2 MiB and reads 2.0 MB. Counts that fall exactly between two tenths go to the
  // even one, so 1.25 gives 1.2 but 1.75 gives 1.8.
  const Case cases[] = {
      {0, "0 KB"},
      {1023, "0 KB"},
      {1024, "1 KB"},
      {1'048'575, "1023 KB"},
      {1'048'576, "1.0 MB"},
      {1'310'720, "1.2 MB"},   // 1.25 exactly: to even
      {1'835'008, "1.8 MB"},   // 1.75 exactly: to even
      {1'363'149, "1.3 MB"},   // just above 1.3
      {2'359'296, "2.2 MB"},   // 2.25 exactly: to even
      {2'097'151, "2.0 MB"},   // the tenths round up into the whole megabytes
      {54'525'952, "52.0 MB"},
      {PACKAGE, "104.0 MB"},
      {1'500'000'000, "1430.5 MB"},
      // above 2^53 the count is what a double holds: 2^53 + 0.75 MiB - 1 becomes the tie 0.75,
      // which goes to even; 2^63 + 0.75 MiB - 1025 becomes 2^63 + 0.75 MiB - 2048, below it
      {9'007'199'255'527'423, "8589934592.8 MB"},
      {9'223'372'036'855'561'215u, "8796093022208.7 MB"},
      {std::numeric_limits<std::uint64_t>::max(), "17592186044416.0 MB"},  // 2^64 as a double
  };
  for (const Case& c : cases) EXPECT_EQ(byte_count_text(c.bytes), c.text) << c.bytes;
  // Each side of the counter picks its own unit, so kilobytes can stand beside megabytes, and an
  // unknown total is written as 0 KB.
  EXPECT_EQ(byte_counter_text(0, PACKAGE), "0 KB / 104.0 MB");
  EXPECT_EQ(byte_counter_text(54'525'952, PACKAGE), "52.0 MB / 104.0 MB");
  EXPECT_EQ(byte_counter_text(2048, 0), "2 KB / 0 KB");
}

TEST(ScreenTexts, BarOfEachStage) {
  struct Case {
    InstallStage stage;
    float fraction;
    Rgb colour;
    bool busy;
  };
  // The bar is busy exactly in the rows where its fraction is below 1. A download that has reached
  // or passed its total is therefore still although the stage has not changed yet, and the colour
  // turns to SUCCESS from Launching on.
  const Case cases[] = {
      {stage::Preparing{}, 0.03f, ACCENT, true},
      {stage::Downloading{0, PACKAGE}, 0.0f, ACCENT, true},
      {stage::Downloading{54'525'952, PACKAGE}, 0.5f, ACCENT, true},
      {stage::Downloading{1, 0}, 0.05f, ACCENT, true},
      {stage::Downloading{PACKAGE, PACKAGE}, 1.0f, ACCENT, false},
      {stage::Downloading{2 * PACKAGE, PACKAGE}, 1.0f, ACCENT, false},
      {stage::Verifying{}, 1.0f, ACCENT, false},
      {stage::Installing{"1"}, 1.0f, ACCENT, false},
      {stage::Launching{"1"}, 1.0f, SUCCESS, false},
      {stage::Finished{"1"}, 1.0f, SUCCESS, false},
  };
  for (const Case& c : cases) {
    auto bar = progress_bar_of(c.stage);
    // Asserted, not expected, because the lines below dereference the optional.
    ASSERT_TRUE(bar.has_value()) << c.stage.index();
    EXPECT_FLOAT_EQ(bar->fraction, c.fraction) << c.stage.index();
    EXPECT_EQ(bar->colour, c.colour) << c.stage.index();
    EXPECT_EQ(bar->busy, c.busy) << c.stage.index();
  }
  // A failure has no bar at all, which differs from a bar at 0 such as the one a download starts
  // with.
  EXPECT_FALSE(progress_bar_of(stage::Failed{"x"}).has_value());
  using Buttons = std::vector<ScreenButton>;
  // An empty list is how a stage says that the footer holds the hint in place of buttons.
  EXPECT_EQ(buttons_shown(stage::Verifying{}), Buttons{});  // the hint
  EXPECT_EQ(buttons_shown(stage::Finished{"1"}), Buttons{ScreenButton::Finish});
  // The order is the order on screen from left to right, and also the order in which Tab visits
  // them.
  EXPECT_EQ(buttons_shown(stage::Failed{""}), (Buttons{ScreenButton::Retry, ScreenButton::Quit}));
}

// ---- line breaking --------------------------------------------------------------------------

// Two units per wide character, one per narrow one.
float cell_width(std::string_view text) {
  float width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The length of a UTF-8 character is read from its lead byte alone, so the text must be well
    // formed. A byte below 0x80 stands for itself, below 0xE0 it opens two bytes, below 0xF0
    // three, and otherwise four.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // Characters of three bytes or more count as wide. That covers the ideographs, the full-width
    // marks and the ellipsis, so "取…" measures 4 while "ab" measures 2.
    width += length >= 3 ? 2.0f : 1.0f;
    i += length;
  }
  return width;
}

TEST(LineBreaker, BreaksChineseBetweenCharactersAndKeepsPunctuationAttached) {
  struct Case {
    const char* name;
    std::string text;
    float width;
    std::vector<std::string> lines;
  };
  // Widths are in the units of cell_width. In "一二三四。五六" at width 8 the first four characters fill
  // the line, but the full stop may not open the next, so 四 goes down with it. In "安装包（5%）" the
  // bracket would fit as units 7 and 8, but it may not end a line and moves down. "下载 Velmarion"
  // needs 4 + 1 + 9 = 14 units and breaks at the space, which neither line keeps.
  const Case cases[] = {
      {"fits on one line", "正在准备安装", 20, {"正在准备安装"}},
      {"breaks between ideographs", "正在获取最新的安全版本", 8, {"正在获取", "最新的安", "全版本"}},
      {"a closing mark never starts a line: the character before it moves down",
       "一二三四。五六", 8, {"一二三", "四。五六"}},
      {"a comma likewise", "可继续使用，完成", 10, {"可继续使", "用，完成"}},
      {"an ellipsis likewise", "正在获取…", 8, {"正在获", "取…"}},
      {"an opening bracket never ends a line", "安装包（5%）", 8, {"安装包", "（5%）"}},
      {"Latin words stay whole and the space goes at the break", "下载 Velmarion 中", 12,
       {"下载", "Velmarion 中"}},
      {"spaces break Latin text", "open the bundle now", 10, {"open the", "bundle now"}},
      {"a word longer than a line is cut between characters", "abcdefghij", 4,
       {"abcd", "efgh", "ij"}},
      {"a line feed breaks the line", "第一行\n第二", 20, {"第一行", "第二"}},
      {"a lone character wider than the line still makes progress", "安装", 1, {"安", "装"}},
      {"empty text has no lines", "", 10, {}},
  };
  for (const Case& c : cases) {
    auto lines = break_lines(c.text, c.width, cell_width);
    std::vector<std::string> got(lines.begin(), lines.end());
    EXPECT_EQ(got, c.lines) << c.name;
  }
}

// ---- the keyboard ---------------------------------------------------------------------------

TEST(KeyboardKeys, WhatEachKeyDoesWithTheButtonsShown) {
  using Buttons = std::vector<ScreenButton>;
  // The order matters: Tab steps through this list and wraps at its end, and Shift+Tab goes the
  // other way.
  const Buttons failed{ScreenButton::Retry, ScreenButton::Quit};
  const Buttons finished{ScreenButton::Finish};
  const auto retry = ScreenButton::Retry;
  const auto quit = ScreenButton::Quit;
  const auto finish = ScreenButton::Finish;
  struct Case {
    const char* name;
    Buttons shown;
    std::optional<ScreenButton> focused;
    KeyPresses keys;
    // The focus reported back is a move, not the present state. Where the keys move nothing it is
    // empty even though a button was focused, as when Escape arrives with the focus on retry.
    std::optional<ScreenButton> focus;
    // Tab is applied before Return within one frame: with retry focused, both together move the
    // focus to quit and press quit. Escape ignores the focus and looks for a button that cancels,
    // so it does nothing when finish is alone.
    std::optional<ScreenButton> press;
    // Defaulted, as is the flag below, so that rows about focus and presses can leave both out.
    bool close = false;
    bool copy = false;
  };
  const Case cases[] = {
      {"Tab from nothing focuses the first", failed, {}, {.tab = true}, retry, {}},
      {"Tab moves right", failed, retry, {.tab = true}, quit, {}},
      {"Tab wraps round", failed, quit, {.tab = true}, retry, {}},
      {"Shift+Tab from nothing focuses the last", failed, {}, {.tab = true, .shift = true}, quit,
       {}},
      {"Shift+Tab moves left", failed, quit, {.tab = true, .shift = true}, retry, {}},
      {"Return presses the default button", failed, {}, {.confirm = true}, {}, retry},
      {"Return presses the focused button", failed, quit, {.confirm = true}, {}, quit},
      {"Tab and Return in one frame press the newly focused", failed, retry,
       {.tab = true, .confirm = true}, quit, quit},
      {"Escape presses the cancel button wherever the focus is", failed, retry, {.cancel = true},
       {}, quit},
      {"Escape where no button cancels", finished, finish, {.cancel = true}, {}, {}},
      {"Return finishes", finished, {}, {.confirm = true}, {}, finish},
      {"a focus left from another stage counts as none", finished, quit, {.tab = true}, finish,
       {}},
      {"no buttons: Tab and Return do nothing", {}, {}, {.tab = true, .confirm = true}, {}, {}},
      {"close in every stage", {}, {}, {.close = true}, {}, {}, true},
      {"copy only while a failure is shown", failed, {}, {.copy = true}, {}, {}, false, true},
  };
  for (const Case& c : cases) {
    // The failure flag is derived from the buttons, since retry and quit together are what a
    // failure shows. Rows with other buttons, or none, are run as not failed.
    const bool failure = c.shown == failed;
    const KeyResponse response = respond_to_keys(c.shown, failure, c.focused, c.keys);
    EXPECT_EQ(response.focus, c.focus) << c.name;
    EXPECT_EQ(response.press, c.press) << c.name;
    EXPECT_EQ(response.close, c.close) << c.name;
    EXPECT_EQ(response.copy, c.copy) << c.name;
  }
  // The same copy keys as in the last row, but without a failure: nothing is there to copy.
  EXPECT_FALSE(respond_to_keys(finished, false, {}, {.copy = true}).copy);
}

// ---- layout, without a toolkit --------------------------------------------------------------

// The installer's window at (300, 200) on the screen, its content area as the panel gives it.
ScreenPlace place_in_window() {
  // The origin is away from zero, so a layout that forgot to add the window's position would miss
  // the content area and fail the checks below.
  const ImVec2 origin(300, 200);
  return ScreenPlace{origin, InstallerScreen::panel_frame().content_area(origin, ImVec2(520, 360)),
                     480};
}

TEST(ScreenLayout, EachStageStandsInTheContentAreaAboveItsFooter) {
  const std::string long_failure =
      "无法下载安装包: 安装包大小与发布信息不一致（期望 109051904 字节，实际收到 54525952 "
      "字节）: https://download.velmarion.example/vc/desktop/releases/2.4.1/Velmarion.app.tar.gz"
      " https://mirror.velmarion.example/vc/desktop/releases/2.4.1/Velmarion.app.tar.gz\n第二行";
  struct Case {
    InstallStage stage;
    bool bar;
    bool counter;
    bool tooltip;  // the failure was shortened
  };
  const Case cases[] = {
      {stage::Preparing{}, true, false, false},
      {stage::Downloading{54'525'952, PACKAGE}, true, true, false},
      {stage::Verifying{}, true, false, false},
      {stage::Installing{"2.4.1"}, true, false, false},
      {stage::Launching{"2.4.1"}, true, false, false},
      {stage::Finished{"2.4.1"}, true, false, false},
      {stage::Failed{"无法获取发布信息"}, false, false, false},
      {stage::Failed{long_failure}, false, false, true},
  };
  // One place serves the whole table, so the rows differ by their stage alone.
  const ScreenPlace place = place_in_window();
  const Rect& content = place.content;
  const testing::FixedWidthText measure;
  for (const Case& c : cases) {
    // Adds the stage's title and index to any failure reported inside this pass of the loop, as
    // the checks below do not name it themselves.
    SCOPED_TRACE(stage_title(c.stage) + " " + std::to_string(c.stage.index()));
    const ScreenLayout laid = InstallerScreen::layout(c.stage, 1, measure, place, std::nullopt);
    EXPECT_EQ(laid.stage, c.stage.index());
    EXPECT_EQ(laid.logo_min.x, content.min.x);
    EXPECT_EQ(laid.title.at.x, content.min.x);
    EXPECT_EQ(laid.bar.has_value(), c.bar);
    EXPECT_EQ(laid.counter.has_value(), c.counter);
    EXPECT_EQ(laid.failure_tooltip.has_value(), c.tooltip);
    // The rule's position must agree with footer_layout, which computes it from the stage and the
    // content area alone.
    EXPECT_EQ(laid.separator_top,
              InstallerScreen::footer_layout(c.stage, content).separator_top);

    // The footer: the hint, or the stage's buttons from the table, standing on one line.
    const std::vector<ScreenButton> shown = buttons_shown(c.stage);
    // Hint and buttons exclude each other: the footer has the hint exactly when the stage shows no
    // buttons.
    EXPECT_EQ(laid.hint.has_value(), shown.empty());
    // Asserted because the loop below indexes laid.buttons by the positions in shown.
    ASSERT_EQ(laid.buttons.size(), shown.size());
    // Starts at the hint, or at the rule when there are buttons, and is then pulled up to the top
    // of the highest button. y grows downwards, so the smaller value is the higher one.
    float footer_top = laid.hint ? laid.hint->at.y : laid.separator_top;
    // Where the next button has to begin: the content's left edge at first, then the end of the
    // previous button plus one ITEM_SPACING.x.
    float left = content.min.x;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      const FooterButton& button = laid.buttons[i];
      const ButtonRow& row = row_of(shown[i]);
      EXPECT_EQ(button.box.which, shown[i]);
      EXPECT_EQ(button.box.min.x, left);
      EXPECT_EQ(button.box.size().x, row.size.width);
      EXPECT_EQ(button.box.size().y, row.size.height);
      EXPECT_EQ(button.label.read, row.label);
      EXPECT_LT(button.box.max.y, laid.separator_top);
      // the label centred in the box
      EXPECT_NEAR(button.label.at.x + button.label.label.width() / 2, button.box.centre().x, 0.5f);
      left = button.box.max.x + ITEM_SPACING.x;
      footer_top = std::min(footer_top, button.box.min.y);
    }
    // After the loop left is one gap past the last button, so this asks for slightly more room
    // than the buttons take. Without buttons it is still the content's left edge.
    EXPECT_LE(left, content.max.x);

    // The explanation and the bar stay above the footer; the counter, at the right, above its
    // rule (the hint stands at the left).
    float lowest = laid.explanation.at.y + laid.explanation.label.height();
    // The explanation and the bar are compared by whichever ends lower, so the check holds for a
    // failure too, which has no bar.
    if (laid.bar) lowest = std::max(lowest, laid.bar->max.y);
    EXPECT_LE(lowest, footer_top);
    if (laid.counter) {
      EXPECT_LE(laid.counter->at.y + laid.counter->label.height(), laid.separator_top);
      EXPECT_FLOAT_EQ(laid.counter->at.x + laid.counter->label.width(), content.max.x)
          << "the counter ends under the bar's right end";
    }
    // Pointers keep the list from copying the placed texts. The title and explanation are included
    // with the heading lines, so no text may run past the content's right edge.
    for (const PlacedText* text : {&laid.product_name, &laid.tagline, &laid.title,
                                   &laid.explanation}) {
      EXPECT_LE(text->at.x + text->label.width(), content.max.x) << text->read;
    }
    if (c.tooltip) {
      EXPECT_LE(laid.failure_tooltip->width(), place.tooltip_width);
      // Shortening affects the drawn label, not the text kept for reading aloud: that remains the
      // full explanation, advice included.
      EXPECT_EQ(laid.explanation.read, stage_explanation(c.stage)) << "read whole";
    }
  }
}

TEST(ScreenLayout, TheFocusComesFromOutsideAndOnlyAButtonShownTakesIt) {
  const ScreenPlace place = place_in_window();
  const testing::FixedWidthText measure;
  struct Case {
    InstallStage stage;
    std::optional<ScreenButton> focused;
    std::optional<ScreenButton> shows;
  };
  // A focus on a button the stage does not show counts as none. Retry can still be remembered from
  // a failure when the stage has become Finished or Preparing, and it must not reappear there.
  const Case cases[] = {
      {stage::Failed{"x"}, ScreenButton::Quit, ScreenButton::Quit},
      {stage::Failed{"x"}, std::nullopt, std::nullopt},
      {stage::Finished{"1"}, ScreenButton::Finish, ScreenButton::Finish},
      {stage::Finished{"1"}, ScreenButton::Retry, std::nullopt},  // left from the failure
      {stage::Preparing{}, ScreenButton::Retry, std::nullopt},
  };
  for (const Case& c : cases) {
    const ScreenLayout laid = InstallerScreen::layout(c.stage, 1, measure, place, c.focused);
    EXPECT_EQ(laid.focused, c.shows) << c.stage.index();
    const AccessibleTree tree = tree_of(laid);  // kept: focused() points into it
    const AccessibleNode* focused = tree.focused();
    // The accessible tree has to name the same button as the layout, or no node at all. The null
    // check comes first because focused->id may be read only when a node is focused.
    EXPECT_EQ(focused == nullptr ? std::nullopt : button_of(focused->id), c.shows);
  }
}

TEST(ScreenLayout, EverySizeTheScreenAsksForIsOneTheFontsHave) {
  const testing::FixedWidthText measure;
  // One of each stage, because a size asked for by a single stage would otherwise go unnoticed.
  const InstallStage stages[] = {
      stage::Preparing{}, stage::Downloading{1, 2}, stage::Verifying{}, stage::Installing{"1"},
      stage::Launching{"1"}, stage::Finished{"1"},
      stage::Failed{std::string(400, 'x')},  // shortened, with its tooltip
  };
  for (const InstallStage& stage : stages) {
    // The returned layout is dropped on purpose; what counts is the list of text sizes that
    // measure gathers along the way, across all the stages.
    InstallerScreen::layout(stage, 1, measure, place_in_window(), std::nullopt);
  }
  // Without this the loop below would pass on an empty list.
  EXPECT_GE(measure.sizes_asked().size(), 4u);
  for (float size : measure.sizes_asked()) {
    // Compared exactly, not within a tolerance, because InterfaceFonts looks sizes up the same way
    // and stops the program for one that is merely close.
    EXPECT_NE(std::find(TEXT_SIZES.begin(), TEXT_SIZES.end(), size), TEXT_SIZES.end()) << size;
  }
}

// The name ends in DeathTest, which googletest runs before the other suites. EXPECT_DEATH runs its
// statement in a child process and matches what that writes to stderr, so the program that runs
// the tests survives. Both lookups are tried: at() and line_height().
TEST(InterfaceFontsDeathTest, ASizeOffTheListStopsTheProgramInsteadOfDrawingAnother) {
  const InterfaceFonts fonts;
  for (float size : TEXT_SIZES) EXPECT_EQ(fonts.at(size).em_size, size);
  // near a listed size is not on the list
  EXPECT_DEATH(fonts.at(12.4f), "^text size 12.4 is not one of the screen's text sizes\n$");
  EXPECT_DEATH(fonts.line_height(0.0f), "^text size 0 is not one of the screen's text sizes\n$");
}

TEST(ScreenButtons, EachButtonIsANodeOfItsOwnAndEveryOtherNodeIsNone) {
  // Collects the nodes that belong to buttons; the second loop uses it as the reference for every
  // id in the range.
  std::vector<NodeId> nodes;
  for (const ButtonRow& row : BUTTONS) {
    const NodeId node = node_of(row.button);
    // The mapping must lead back to where it started. Two buttons sharing a node would fail here,
    // since button_of can return only one of them.
    EXPECT_EQ(button_of(node), row.button);
    EXPECT_EQ(role_of(node), AccessibleRole::Button);
    EXPECT_LT(static_cast<std::size_t>(node), NODE_ID_COUNT);
    nodes.push_back(node);
  }
  // Goes through the whole range of ids, so a node added later is checked without a change here:
  // it must give a button exactly when it came from BUTTONS.
  for (std::size_t i = 0; i < NODE_ID_COUNT; ++i) {
    const auto node = static_cast<NodeId>(i);
    const bool button = std::find(nodes.begin(), nodes.end(), node) != nodes.end();
    EXPECT_EQ(button_of(node).has_value(), button) << i;
  }
  // One past the last id must give no button instead of reading beyond a table.
  EXPECT_EQ(button_of(static_cast<NodeId>(NODE_ID_COUNT)), std::nullopt);
  EXPECT_EQ(button_of(NodeId::Hint), std::nullopt);
}

// ---- drawing, with the real fonts -----------------------------------------------------------

class ScreenDrawing : public ::testing::Test {
 protected:
  ScreenDrawing() {
    // The fonts are loaded before the first frame, so each test starts with the interface fonts in
    // place and the shell has not drawn yet.
    load_interface_fonts(shell.context());
    logo = shell.context().load_texture("velmarion-logo", ColorImage{1, 1, {0, 0, 0, 0}});
  }

  // One frame of the screen; returns the retry flag the screen left.
  bool frame(const InstallStage& stage) { return frame_report(stage).retry_requested; }
  DrawnScreen frame_report(const InstallStage& stage) {
    DrawnScreen drawn;
    // The screen has to be drawn inside the shell's callback, while a frame is open; the report is
    // carried out by reference.
    shell.frame([&] { drawn = draw(stage); });
    return drawn;
  }
  // A click; returns the retry flag of each of its three frames.
  std::vector<bool> click(ImVec2 at, const InstallStage& stage) {
    std::vector<bool> flags;
    // The callback runs once for each frame of the click, so the flags come out in frame order and
    // show when the flag was raised, not just that it was.
    shell.click(at, [&] { flags.push_back(draw(stage).retry_requested); });
    return flags;
  }
  DrawnScreen draw(const InstallStage& stage) {
    // A new panel is made for each call, and the toolkit needs an open frame for it. Call this
    // only from a callback given to the shell, as frame_report and click do.
    CentralPanel panel(InstallerScreen::panel_frame());
    return InstallerScreen::draw(panel, stage, 1, logo, shell.context());
  }
  // The middle of the node `id` as the screen laid it out for `stage`, once every glyph it draws
  // is built: a point on the screen taken from the layout, whatever the face's metrics.
  ImVec2 centre_of(NodeId id, const InstallStage& stage) {
    // This first frame makes the fonts take in the stage's characters. The second one is laid out
    // with them, so its bounds are the final ones.
    frame(stage);
    const DrawnScreen drawn = frame_report(stage);
    const AccessibleNode* node = drawn.tree.find(id);
    EXPECT_NE(node, nullptr) << "no such node in this stage";
    // ASSERT_NE cannot be used in a function that returns a value, so the failure is recorded
    // above and a point outside the window is returned in place of following the null pointer.
    if (node == nullptr) return ImVec2(-1, -1);
    const Bounds& b = node->bounds;
    return ImVec2(b.x + b.width / 2, b.y + b.height / 2);
  }
  // Where the screen drew `which` for `stage`, as it reports it.
  DrawnButton button(ScreenButton which, const InstallStage& stage) {
    const std::optional<DrawnButton> drawn = frame_report(stage).button(which);
    EXPECT_TRUE(drawn) << "no such button in this stage";
    // A missing button is already reported as a failure; the box at (-1, -1) lets the test go on
    // without touching an empty optional.
    return drawn.value_or(DrawnButton{which, ImVec2(-1, -1), ImVec2(-1, -1)});
  }

  // Declared before logo and so destroyed after it: the texture handle comes from this shell's
  // context.
  testing::HeadlessShell shell;
  TextureHandle logo;
};

TEST_F(ScreenDrawing, RetryIsRaisedOnlyInTheFrameOfTheClick) {
  const InstallStage failed = stage::Failed{"无法获取发布信息"};
  const ImVec2 retry = button(ScreenButton::Retry, failed).centre();
  const ImVec2 quit = button(ScreenButton::Quit, failed).centre();
  EXPECT_FALSE(frame(failed));
  // The flag comes up in the last of the three frames and is gone in the next one, so a caller
  // that looks at it once per frame starts one retry per click.
  EXPECT_EQ(click(retry, failed), (std::vector<bool>{false, false, true}));
  EXPECT_FALSE(frame(failed));
  // Checked before quit is clicked, so that the request seen at the end can only come from quit.
  EXPECT_FALSE(shell.context().close_requested());

  // Quit asks the window to close and leaves the retry flag down, so a caller cannot mistake one
  // button for the other.
  EXPECT_EQ(click(quit, failed), (std::vector<bool>{false, false, false}));
  EXPECT_TRUE(shell.context().close_requested());
}

TEST_F(ScreenDrawing, FinishClosesTheWindowAndNoOtherStageReactsThere) {
  const InstallStage quiet[] = {stage::Preparing{}, stage::Downloading{1, 2}, stage::Verifying{},
                                stage::Installing{"1"}, stage::Launching{"1"}};
  const InstallStage finished = stage::Finished{"1"};
  // Taken from the finished stage, then clicked in stages that have no button there, so a reaction
  // left at that spot would show. The quiet stages go first, while no close has been requested.
  const ImVec2 finish = button(ScreenButton::Finish, finished).centre();
  for (const InstallStage& stage : quiet) {
    EXPECT_TRUE(frame_report(stage).buttons.empty()) << stage.index();
    EXPECT_EQ(click(finish, stage), (std::vector<bool>{false, false, false}));
    EXPECT_FALSE(shell.context().close_requested()) << stage.index();
  }
  EXPECT_EQ(click(finish, finished), (std::vector<bool>{false, false, false}));
  EXPECT_TRUE(shell.context().close_requested());
}

// The area covered by vertices of exactly this colour in the last frame's drawing.
struct Area {
  // Starts inside out, with min at the largest value and max at the smallest, so the first
  // matching vertex replaces both. If none matches, min stays above max and empty() is true.
  ImVec2 min{FLT_MAX, FLT_MAX};
  ImVec2 max{-FLT_MAX, -FLT_MAX};
  bool empty() const { return min.x > max.x; }
};
Area area_of(Rgb colour) {
  Area area;
  // The toolkit's draw data describes the frame last rendered and holds until the next one starts,
  // so call this after the frame of interest.
  const ImDrawData* data = ImGui::GetDrawData();
  for (int list = 0; list < data->CmdListsCount; ++list) {
    for (const ImDrawVert& vertex : data->CmdLists[list]->VtxBuffer) {
      // The whole packed colour has to match, opacity included, which leaves out the transparent
      // outer edge of anti-aliased shapes. Anything else on screen in the same colour would widen
      // the area.
      if (vertex.col != colour.u32()) continue;
      area.min = ImVec2(std::min(area.min.x, vertex.pos.x), std::min(area.min.y, vertex.pos.y));
      area.max = ImVec2(std::max(area.max.x, vertex.pos.x), std::max(area.max.y, vertex.pos.y));
    }
  }
  return area;
}

// Where the solid colour of a box's shapes ends, relative to the box: an anti-aliased fill
// keeps it half a pixel inside, a 1-point outline (drawn half a pixel inside the box, as a
// textured strip 1.5 pixels to either side) reaches one pixel outside.
constexpr float FILL_INSET = 0.5f;
// Negative because this colour reaches beyond the box. For a left edge at 100 with no growth the
// outline is expected at 99, and the fill at 100.5.
constexpr float OUTLINE_INSET = -1.0f;

// `grow` widens the box on every side.
void expect_box(const Area& area, ImVec2 min, ImVec2 max, float grow, float inset,
                const char* what) {
  // Stops here when the colour was not drawn, as the comparisons would otherwise run against
  // FLT_MAX. In a helper this leaves only the helper, and the calling test continues.
  ASSERT_FALSE(area.empty()) << what;
  // With a box from 100 to 200 that has grown by 1, a fill is expected from 100 - 1 + 0.5 = 99.5
  // to 200 + 1 - 0.5 = 200.5. The inset moves both edges inwards, growth moves them outwards.
  EXPECT_NEAR(area.min.x, min.x - grow + inset, 0.1f) << what;
  EXPECT_NEAR(area.min.y, min.y - grow + inset, 0.1f) << what;
  EXPECT_NEAR(area.max.x, max.x + grow - inset, 0.1f) << what;
  EXPECT_NEAR(area.max.y, max.y + grow - inset, 0.1f) << what;
}

TEST_F(ScreenDrawing, ButtonsTakeTheLookOfTheirStateAndGrowUnderThePointer) {
  const InstallStage failed = stage::Failed{"x"};
  // The boxes are read before the pointer is placed on a button, so they are the resting sizes
  // that the growth below is added to.
  const DrawnButton quit = button(ScreenButton::Quit, failed);
  const DrawnButton retry = button(ScreenButton::Retry, failed);
  struct Case {
    const char* state;
    ImVec2 pointer;
    bool down;
    const ButtonLook& quit_look;
    float quit_growth;
    float retry_growth;
  };
  // The title is a point away from both buttons, which gives the idle look. The retry rows keep
  // quit idle, so they also show that one button's state does not leak into the other.
  const Case cases[] = {
      {"idle", centre_of(NodeId::StageTitle, failed), false, BUTTON_IDLE, 0, 0},
      {"quit hovered", quit.centre(), false, BUTTON_HOVERED, 1, 0},
      {"quit pressed", quit.centre(), true, BUTTON_PRESSED, 1, 0},
      {"retry hovered", retry.centre(), false, BUTTON_IDLE, 0, 1},
      {"retry pressed", retry.centre(), true, BUTTON_IDLE, 0, 1},
  };
  for (const Case& c : cases) {
    // Released and moved away before the next frame is drawn, so a button held in the previous row
    // does not see the release as a click.
    shell.set_button(false);
    shell.move_pointer(c.pointer);
    // One frame with the pointer in place before the button goes down, so that the press begins on
    // a button that is already hovered.
    frame(failed);
    shell.set_button(c.down);
    frame(failed);
    // Fill and border are separate shapes with their own colours, so each is found by colour and
    // measured with its own inset.
    expect_box(area_of(c.quit_look.fill), quit.min, quit.max, c.quit_growth, FILL_INSET, c.state);
    expect_box(area_of(c.quit_look.border), quit.min, quit.max, c.quit_growth, OUTLINE_INSET,
               c.state);
    // the accent button: accent in every state and no border, but it grows all the same
    expect_box(area_of(ACCENT), retry.min, retry.max, c.retry_growth, FILL_INSET, c.state);
  }
  shell.set_button(false);
}

TEST_F(ScreenDrawing, RetryCanBeActivatedFromTheKeyboard) {
  const InstallStage failed = stage::Failed{"x"};
  ImGuiIO& io = shell.io();
  // One key stroke as the toolkit sees it: a frame with the key down, one with it up, and one more
  // for an effect that shows late. The flags of all three are returned.
  auto tap = [&](int key) {
    std::vector<bool> flags;
    // KeysDown is indexed by the backend's key codes, which KeyMap gives for the toolkit's own
    // keys.
    io.KeysDown[key] = true;
    flags.push_back(frame(failed));
    io.KeysDown[key] = false;
    flags.push_back(frame(failed));
    flags.push_back(frame(failed));
    return flags;
  };
  frame(failed);
  tap(io.KeyMap[ImGuiKey_DownArrow]);  // focus moves onto the first button, retry
  const auto flags = tap(io.KeyMap[ImGuiKey_Space]);
  // The frame in which the flag rises is left open, but it must rise once: holding the focus on
  // retry may not raise it again.
  EXPECT_EQ(std::count(flags.begin(), flags.end(), true), 1);
}

TEST_F(ScreenDrawing, TheKeyboardFocusIsARingAroundTheFocusedButtonOnly) {
  const InstallStage failed = stage::Failed{"x"};
  const DrawnButton retry = button(ScreenButton::Retry, failed);
  const DrawnButton quit = button(ScreenButton::Quit, failed);
  const ImVec2 retry_min = retry.min, retry_max = retry.max;
  const ImVec2 quit_min = quit.min, quit_max = quit.max;
  const int tab = shell.io().KeyMap[ImGuiKey_Tab];
  bool clicked = false;
  // Tab is first released for a frame, because a key that stays down is not a new press. It is
  // still held when this returns, so the next call's release is needed. Shift is set only around
  // the frame in which Tab goes down.
  auto tab_frame = [&](bool backwards) {
    shell.io().KeysDown[tab] = false;
    // |= calls frame() whatever clicked already holds, where || would skip the frame once it is
    // true.
    clicked |= frame(failed);
    shell.set_modifiers({.shift = backwards});
    shell.io().KeysDown[tab] = true;
    clicked |= frame(failed);  // the frame in which Tab goes down already shows the ring
    shell.set_modifiers({});
  };
  // The ring's 2-point stroke runs 2 points outside the focused (grown) box; its textured strip
  // reaches 2 points to either side of that path.
  constexpr float RING_INSET = -4.0f;
  frame(failed);
  frame(failed);
  EXPECT_TRUE(area_of(FOCUS_RING).empty()) << "no focus before a key";

  tab_frame(false);
  // The ring ends 5 points outside the resting box: 1 of growth, 2 to the path of the stroke and 2
  // for its strip. A left edge at 100 gives 100 - 1 - 4 = 95.
  expect_box(area_of(FOCUS_RING), retry_min, retry_max, 1, RING_INSET, "retry focused");
  expect_box(area_of(ACCENT), retry_min, retry_max, 1, FILL_INSET, "focused retry grows");
  tab_frame(false);
  expect_box(area_of(FOCUS_RING), quit_min, quit_max, 1, RING_INSET, "quit focused");
  // the quit button takes the theme's focused look as well
  expect_box(area_of(BUTTON_PRESSED.fill), quit_min, quit_max, 1, FILL_INSET, "quit focused");
  tab_frame(true);
  expect_box(area_of(FOCUS_RING), retry_min, retry_max, 1, RING_INSET, "back to retry");
  EXPECT_FALSE(clicked) << "moving the focus clicks nothing";

  // The ring is the theme's highlight colour, and it stands out from all the screen's colours.
  ImGuiStyle style;
  // Applied to a style of its own, so the check reads what the theme sets without touching the
  // style in use.
  apply_screen_theme(style);
  EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(style.Colors[ImGuiCol_NavHighlight]), FOCUS_RING.u32());
  for (Rgb colour : {PANEL, ACCENT, BUTTON_IDLE.fill, BUTTON_PRESSED.fill, TRACK}) {
    // The differences of the three channels are added up, so a strong contrast in one channel is
    // enough and a slight tint in each is not.
    const int distance = std::abs(colour.r - FOCUS_RING.r) + std::abs(colour.g - FOCUS_RING.g) +
                         std::abs(colour.b - FOCUS_RING.b);
    EXPECT_GT(distance, 200) << int(colour.r) << "," << int(colour.g) << "," << int(colour.b);
  }
}

TEST_F(ScreenDrawing, CommandCCopiesTheFailuresFirstLineAndNothingElse) {
  const int c_key = shell.context().letter_key('C');
  auto copy = [&](const InstallStage& stage, testing::HeadlessShell::Modifiers modifiers) {
    // A marker that no stage shows. It tells "nothing was copied", which leaves it in place, from
    // "an empty line was copied", which clears it.
    ImGui::SetClipboardText("before");
    frame(stage);
    // The key has to go down while the screen is being drawn, so the drawing is passed as the
    // callback. The result is then taken as a string, since the toolkit owns the text it returns.
    shell.press_key(c_key, modifiers, [&] { draw(stage); });
    return std::string(ImGui::GetClipboardText());
  };
  const testing::HeadlessShell::Modifiers control{.control = true};
  // The toolkit decides between Control and Command by this flag at run time, so both behaviours
  // are tested on any machine.
  shell.io().ConfigMacOSXBehaviors = false;  // off a Mac: Control copies
  EXPECT_EQ(copy(stage::Failed{"无法获取发布信息: 连接被拒绝\r\n第二行不复制"}, control),
            "无法获取发布信息: 连接被拒绝");
  EXPECT_EQ(copy(stage::Failed{""}, control), "安装器遇到未知错误");  // the line shown
  // The first line is empty here but there is a failure, so the copy does happen and replaces the
  // marker.
  EXPECT_EQ(copy(stage::Failed{"\nrest"}, control), "");
  EXPECT_EQ(copy(stage::Finished{"2.4.1"}, control), "before");
  EXPECT_EQ(copy(stage::Failed{"x"}, {}), "before");
  EXPECT_EQ(copy(stage::Failed{"x"}, {.super = true}), "before");  // not a Mac
  shell.io().ConfigMacOSXBehaviors = true;  // a Mac: Command copies
  EXPECT_EQ(copy(stage::Failed{"x"}, {.super = true}), "x");
  // With the Mac behaviour on, Control is no longer the copy key and the marker survives.
  EXPECT_EQ(copy(stage::Failed{"y"}, control), "before");
}

TEST_F(ScreenDrawing, HoveringAShortenedFailureShowsItsWholeFirstLineInATooltip) {
  // The cut part holds characters drawn nowhere else: 磁 and 盘.
  const std::string first_line =
      "无法下载安装包: 安装包大小与发布信息不一致（期望 109051904 字节，实际收到 54525952 "
      "字节）: https://download.velmarion.example/vc/desktop/releases/2.4.1/Velmarion.app.tar.gz"
      " 磁盘 https://mirror.velmarion.example/vc/desktop/releases/2.4.1/Velmarion.app.tar.gz";
  const InstallStage failed = stage::Failed{first_line + "\n第二行从不显示"};
  // "##Tooltip_00" is the toolkit's internal name for its first tooltip window, which is why the
  // internal header is included.
  auto tooltip = [] { return ImGui::FindWindowByName("##Tooltip_00"); };
  auto shown = [&] {
    const ImGuiWindow* window = tooltip();
    // A window lives on after it was last shown, so finding it is not enough; Active tells whether
    // the latest frame used it.
    return window != nullptr && window->Active;
  };
  auto hover = [&](ImVec2 at, const InstallStage& stage) {
    shell.move_pointer(at);
    for (int i = 0; i < 3; ++i) frame(stage);  // glyphs built, the tooltip sized
  };
  InterfaceFonts& fonts = shell.context().fonts();

  // The tagline comes first, before a tooltip has been opened, with the same failure on screen.
  // Only the position of the pointer differs from the hover that follows.
  hover(centre_of(NodeId::Tagline, failed), failed);
  EXPECT_FALSE(shown()) << "only over the explanation";
  // the whole line is measured before it is cut: its characters are in the atlas
  EXPECT_NE(fonts.at(SMALL_TEXT_SIZE).font->FindGlyphNoFallback(U'磁'), nullptr);

  hover(centre_of(NodeId::StageExplanation, failed), failed);
  // Asserted because the window is dereferenced right below.
  ASSERT_TRUE(shown());
  const ImGuiWindow& window = *tooltip();
  const ImGuiStyle& style = ImGui::GetStyle();
  // The width left for text in a 520-point window once the toolkit's safe area, the tooltip's
  // padding and one point are taken off on both sides.
  const float wrap = 520 - 2 * (style.DisplaySafeAreaPadding.x + style.WindowPadding.x + 1);
  const Label expected(fonts, first_line, SMALL_TEXT_SIZE, wrap);
  // Makes sure that the line really wraps; the size checks would say little about a tooltip of one
  // line.
  EXPECT_GT(expected.lines().size(), 2u);
  // the toolkit sizes windows in whole points
  EXPECT_NEAR(window.Size.x, expected.width() + 2 * style.WindowPadding.x, 1.0f);
  EXPECT_NEAR(window.Size.y, expected.height() + 2 * style.WindowPadding.y, 1.0f);
  // The tooltip must lie inside the 520 by 360 window, wherever the pointer opened it.
  EXPECT_GE(window.Pos.x, 0.0f);
  EXPECT_LE(window.Pos.x + window.Size.x, 520.0f);
  EXPECT_LE(window.Pos.y + window.Size.y, 360.0f);
  const ImFont* font = fonts.at(SMALL_TEXT_SIZE).font;
  EXPECT_NE(font->FindGlyphNoFallback(U'磁'), nullptr);
  EXPECT_EQ(font->FindGlyphNoFallback(U'显'), nullptr) << "the second line is never drawn";

  const InstallStage short_failure = stage::Failed{"短的失败\n第二行"};
  hover(centre_of(NodeId::StageExplanation, short_failure), short_failure);
  EXPECT_FALSE(shown()) << "a failure that fits needs no tooltip";
  // This explanation is too long and gets cut as well, so the absence of a tooltip is down to the
  // stage, not to the text fitting.
  const InstallStage long_version = stage::Installing{std::string(300, '9')};
  hover(centre_of(NodeId::StageExplanation, long_version), long_version);
  EXPECT_FALSE(shown()) << "only a failure has a first line to show";
}

TEST_F(ScreenDrawing, NewCharactersOfAFailureAreBuiltBeforeTheFrameIsShown) {
  const InstallStage failed = stage::Failed{"磁盘已满"};
  // An empty frame that is already complete shows that the fonts have nothing left to build, so
  // the incomplete frame below is caused by the new characters.
  ASSERT_TRUE(shell.frame([] {}));
  // The character must be absent at the start, or the rest would prove nothing.
  EXPECT_EQ(shell.context().fonts().at(EXPLANATION_TEXT_SIZE).font->FindGlyphNoFallback(U'磁'),
            nullptr);
  bool complete = shell.frame([&] { draw(failed); });
  EXPECT_FALSE(complete);  // the window would not show this frame
  // Drawing the same stage again is all it takes: the characters were noted in the frame before
  // and are built by now.
  complete = shell.frame([&] { draw(failed); });
  EXPECT_TRUE(complete);
  const ImFont* font = shell.context().fonts().at(EXPLANATION_TEXT_SIZE).font;
  EXPECT_NE(font->FindGlyphNoFallback(U'磁'), nullptr);
  EXPECT_NE(font->FindGlyphNoFallback(U'满'), nullptr);
}

TEST_F(ScreenDrawing, LabelsWrapWithinTheContentWidthAndLongTextsEndInAnEllipsis) {
  InterfaceFonts& fonts = shell.context().fonts();
  const std::string text = stage_explanation(stage::Failed{
      "无法下载安装包: 安装包大小与发布信息不一致（期望 109051904 字节，实际收到 54525952 "
      "字节）: https://download.velmarion.example/vc/desktop/releases/2.4.1/Velmarion.app.tar.gz"});
  // Noted and then built by the frame below, in that order, before anything is measured. Widths
  // taken earlier would be those of the fallback glyph.
  fonts.note_text(text);
  shell.frame([] {});  // the atlas now holds every character of the text
  Label label(fonts, text, EXPLANATION_TEXT_SIZE, 436);
  const auto font = fonts.at(EXPLANATION_TEXT_SIZE);
  // Measures a line with the toolkit itself, without wrapping, as a check that does not depend on
  // Label's own arithmetic.
  auto width_of = [&](const std::string& line) {
    return font.font->CalcTextSizeA(font.line_height, FLT_MAX, 0, line.c_str()).x;
  };
  // More than three lines are needed here, or the limit of three applied further down would have
  // nothing to cut.
  ASSERT_GT(label.lines().size(), 3u);
  for (const std::string& line : label.lines()) {
    EXPECT_LE(width_of(line), 436.0f) << line;
    // rfind with position 0 looks only at the start of the line, so this says that the mark does
    // not open it.
    EXPECT_NE(line.rfind("。", 0), 0u) << line;
    EXPECT_NE(line.rfind("，", 0), 0u) << line;
  }

  label.limit_lines(fonts, 3);
  ASSERT_EQ(label.lines().size(), 3u);
  // The ellipsis takes three bytes in UTF-8, hence the last three bytes of the line.
  EXPECT_EQ(label.lines().back().substr(label.lines().back().size() - 3), "…");
  // The ellipsis needs room too: the cut line must still fit the width with it attached.
  EXPECT_LE(width_of(label.lines().back()), 436.0f);
}

TEST_F(ScreenDrawing, ALongFailureIsShortenedInsideSoThatTheAdviceStays) {
  InterfaceFonts& fonts = shell.context().fonts();
  const std::string message =
      "无法下载安装包: 安装包大小与发布信息不一致（期望 109051904 字节，实际收到 54525952 "
      "字节）: https://download.velmarion.example/vc/desktop/releases/2.4.1/Velmarion.app.tar.gz";
  // Puts the lines back together so that a phrase can be found even where it was broken. Spaces
  // dropped at a break do not come back.
  auto joined = [](const Label& label) {
    std::string text;
    for (const std::string& line : label.lines()) text += line;
    return text;
  };
  for (int pass = 0; pass < 2; ++pass) {  // the second pass measures with every glyph built
    const auto [fitted, shortened] = fitted_explanation(fonts, stage::Failed{message}, 436, 3);
    // The first pass only gets the characters into the fonts, the ellipsis among them as it is not
    // part of the message, and its result is not judged.
    if (pass == 0) {
      fonts.note_text(stage_explanation(stage::Failed{message}));
      fonts.note_text("…");
      shell.frame([] {});
      continue;
    }
    EXPECT_TRUE(shortened);
    ASSERT_LE(fitted.lines().size(), 3u);
    // Sizes of this text are in bytes. The ellipsis and the advice take 54 of them (18 characters
    // of 3 bytes), so a text above 150 keeps more than 96 bytes of the message.
    const std::string text = joined(fitted);
    EXPECT_EQ(text.rfind("无法下载安装包: 安装包大小", 0), 0u) << text;
    // The ellipsis directly before the advice shows that the message was cut and not the sentence
    // as a whole, so the user still reads what to do.
    EXPECT_NE(text.find("…。请检查网络后重试，或联系管理员。"), std::string::npos) << text;
    // most of the message is kept, not just a word or two
    EXPECT_GT(text.size(), 150u) << text;
  }

  // A message that fits comes back whole and reports no cut, which is what keeps its tooltip away.
  const auto [whole, cut] = fitted_explanation(fonts, stage::Failed{"短"}, 436, 3);
  EXPECT_EQ(joined(whole), "短。请检查网络后重试，或联系管理员。");
  EXPECT_FALSE(cut);
  const Label version =
      fitted_explanation(fonts, stage::Installing{std::string(300, '9')}, 436, 2).label;
  // A stage without advice has nothing to protect at its end, so its text is simply cut at the
  // line limit and the ellipsis comes last.
  ASSERT_EQ(version.lines().size(), 2u);
  EXPECT_EQ(version.lines().back().substr(version.lines().back().size() - 3), "…");
}

}  // namespace
}  // namespace velmarion::screen
