// The installer screen: everything the window shows for one stage, drawn anew every frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/stage.hpp"
#include "screen/accessible_tree.hpp"
#include "screen/frame_context.hpp"
#include "screen/keyboard.hpp"
#include "screen/texts.hpp"
#include "screen/texture.hpp"
#include "screen/widgets.hpp"

namespace velmarion::screen {

inline constexpr float LOGO_SIZE = 54.0f;

// The stage's explanation in at most `max_lines` lines of `width`. A failure too long for them
// is shortened inside, ending in "…", so that the advice after it stays; any other text loses
// its end.
struct FittedExplanation {
  Label label;
  bool shortened = false;
};
FittedExplanation fitted_explanation(InterfaceFonts& fonts, const InstallStage& stage,
                                     float width, std::size_t max_lines);

// Where a footer button was laid out in a frame, in screen points (under the pointer it is
// drawn a point larger on every side).
struct DrawnButton {
  ScreenButton which;
  ImVec2 min;
  ImVec2 max;
  ImVec2 centre() const { return ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f); }
};

// A text of the screen where it stands: `label` is what is drawn at `at` (screen points),
// `read` what assistive technology reads for it (a shortened failure is read whole).
struct PlacedText {
  Label label;
  ImVec2 at;
  Rgb colour;
  std::string read;
};

// A footer button as laid out, and whether it shows the keyboard's focus ring.
struct LaidButton {
  ScreenButton which;
  const char* id;  // its name for the toolkit
  std::string_view label;
  ImVec2 min;
  ImVec2 size;
  ButtonKind kind;
  bool focused = false;

  DrawnButton box() const { return {which, min, ImVec2(min.x + size.x, min.y + size.y)}; }
};

// One frame of the screen before it is painted: what stands where, with which text and state.
// Painting and the accessibility tree are both read from it, and keys, assistive technology's
// requests and the clipboard act on it.
struct ScreenLayout {
  std::size_t stage = 0;      // the stage's number
  std::uint64_t attempt = 0;  // the installation attempt it shows
  ImVec2 window_origin;       // the window's top-left corner, in screen points

  ImVec2 logo_min;
  PlacedText product_name;
  PlacedText tagline;
  PlacedText title;
  PlacedText explanation;
  // The failure's first line, when the explanation had to shorten it: shown in full under the
  // pointer.
  std::optional<std::string> shortened_failure;

  struct Bar {
    ImVec2 min;
    ImVec2 max;
    ProgressBarLook look;
    std::string description;  // read beside the value: the percent and the counter
  };
  std::optional<Bar> bar;
  std::optional<PlacedText> counter;  // under the bar's right end while downloading

  float rule_left = 0;
  float rule_right = 0;
  float separator_top = 0;
  FooterContent footer = FooterContent::Hint;
  std::optional<PlacedText> hint;
  std::vector<LaidButton> buttons;  // left to right, in focus order

  // The failure's first line while a failure is shown: what the copy shortcut copies, and why
  // the installation stopped for a screen reader on a button.
  std::optional<std::string> failure;
  std::string announcement;  // what the stage says to a listening user as it appears
  bool urgent = false;       // a failure

  const LaidButton* button(ScreenButton which) const;
};

// What one frame of the screen reports: the retry intent, where its buttons are, and what it
// showed as assistive technology reads it.
struct DrawnScreen {
  bool retry_requested = false;  // the retry button was clicked
  std::vector<DrawnButton> buttons;  // left to right
  AccessibleTree tree;

  // The button `which` of this frame; nothing when the frame shows none.
  std::optional<DrawnButton> button(ScreenButton which) const;
};

// Where the footer of a stage lies in a content area: what the layout places, for a reader that
// cannot ask a frame (a test looking at another process's window, or at pixels).
struct FooterLayout {
  float separator_top = 0.0f;  // the one-point rule above the footer
  float bottom = 0.0f;         // the footer content's bottom edge
  std::vector<DrawnButton> buttons;  // left to right
};

// What the keys and assistive technology did in one frame, before the buttons are painted.
struct ScreenResponse {
  std::vector<ScreenButton> presses;  // clicked by a key or by assistive technology
};

// The screen as assistive technology reads `layout`: no toolkit is needed for it.
AccessibleTree tree_of(const ScreenLayout& layout);

struct InstallerScreen {
  // The frame of the window's one panel: white, no border, margins 42 and 34.
  static PanelFrame panel_frame();

  // The panel's content area in a window of `window_size` points.
  static ImVec2 content_min();
  static ImVec2 content_max(ImVec2 window_size);

  // The footer of `stage` in the content area from `content_min` to `content_max`.
  static FooterLayout footer_layout(const InstallStage& stage, ImVec2 content_min,
                                    ImVec2 content_max);

  // Lays out `stage`, shown for installation attempt `attempt`, in the content area from
  // `content_min` to `content_max` (screen points) of a window whose top-left corner is at
  // `window_origin`. No button is focused yet.
  static ScreenLayout layout(const InstallStage& stage, std::uint64_t attempt,
                             InterfaceFonts& fonts, ImVec2 content_min, ImVec2 content_max,
                             ImVec2 window_origin);

  // Applies this frame's keys and assistive technology's requests to `layout`: focus moves, the
  // copy shortcut fills the clipboard, the close shortcut asks the window to close. Before
  // paint, so that a moved focus shows in this frame.
  static ScreenResponse respond(const ScreenLayout& layout, FrameContext& context);

  // Paints `layout` into `painter`: the buttons the pointer (or Space) clicked, and which one
  // shows the focus once they are drawn.
  struct Painted {
    std::vector<ScreenButton> clicked;
    std::optional<ScreenButton> focused;
  };
  static Painted paint(const ScreenLayout& layout, ImDrawList& painter, const TextureHandle& logo,
                       FrameContext& context);

  // One frame: layout, keys and requests, paint, tree. Reports the retry button's click; the
  // finish and quit buttons ask the window to close. Keys and assistive technology's presses
  // count as clicks (see keyboard.hpp and the context's accessibility requests).
  static DrawnScreen draw(CentralPanel& panel, const InstallStage& stage, std::uint64_t attempt,
                          const TextureHandle& logo, FrameContext& context);
};

}  // namespace velmarion::screen
