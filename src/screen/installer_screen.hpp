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
#include "screen/buttons.hpp"
#include "screen/frame_context.hpp"
#include "screen/keyboard.hpp"
#include "screen/text_measure.hpp"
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
FittedExplanation fitted_explanation(const TextMeasure& measure, const InstallStage& stage,
                                     float width, std::size_t max_lines);

// A footer button's box in a frame, in screen points (under the pointer it is drawn a point
// larger on every side). What the button is and how it looks: row_of(which).
struct DrawnButton {
  ScreenButton which;
  ImVec2 min;
  ImVec2 max;
  ImVec2 centre() const { return ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f); }
  ImVec2 size() const { return ImVec2(max.x - min.x, max.y - min.y); }
};

// A text of the screen where it stands: `label` is what is drawn at `at` (screen points),
// `read` what assistive technology reads for it (a shortened failure is read whole).
struct PlacedText {
  Label label;
  ImVec2 at;
  Rgb colour;
  std::string read;
};

// A footer button as laid out: its box and its label centred in it.
struct FooterButton {
  DrawnButton box;
  PlacedText label;
};

// Where the screen is laid out: the window's top-left corner and the panel's content area, in
// screen points, and the widest a tooltip's text may be in that window.
struct ScreenPlace {
  ImVec2 window_origin;
  Rect content;
  float tooltip_width = 0;
};

// One frame of the screen before it is painted: what stands where, with which text and state.
// Painting, the glyph set and the accessibility tree are all read from it.
struct ScreenLayout {
  std::size_t stage = 0;      // the stage's number
  std::uint64_t attempt = 0;  // the installation attempt it shows
  ImVec2 window_origin;       // the window's top-left corner, in screen points

  ImVec2 logo_min;
  PlacedText product_name;
  PlacedText tagline;
  PlacedText title;
  PlacedText explanation;
  // The failure's first line in full, when the explanation had to shorten it: shown in a
  // tooltip under the pointer.
  std::optional<Label> failure_tooltip;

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
  std::optional<PlacedText> hint;     // in a footer without buttons
  std::vector<FooterButton> buttons;  // left to right, in focus order
  std::optional<ScreenButton> focused;  // the button that shows the keyboard's focus ring

  // The failure's first line while a failure is shown: what the copy shortcut copies, and why
  // the installation stopped for a screen reader on a button.
  std::optional<std::string> failure;
  std::string announcement;  // what the stage says to a listening user as it appears
  bool urgent = false;       // a failure

  const FooterButton* button(ScreenButton which) const;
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

// The screen as assistive technology reads `layout`: no toolkit is needed for it.
AccessibleTree tree_of(const ScreenLayout& layout);

// Adds every character `layout` draws (the tooltip's included) to the fonts' glyph set. True
// when some were new: this frame lacks them, and the atlas is rebuilt before the next one.
bool note_glyphs(const ScreenLayout& layout, InterfaceFonts& fonts);

struct InstallerScreen {
  // The frame of the window's one panel: white, no border, margins 42 and 34.
  static PanelFrame panel_frame();

  // The footer of `stage` in the content area `content`.
  static FooterLayout footer_layout(const InstallStage& stage, const Rect& content);

  // Lays out `stage`, shown for installation attempt `attempt`, at `place`, with texts measured
  // by `measure`; `focused` is the button that shows the keyboard's focus (the last frame's,
  // moved by this frame's keys). Needs no toolkit.
  static ScreenLayout layout(const InstallStage& stage, std::uint64_t attempt,
                             const TextMeasure& measure, const ScreenPlace& place,
                             std::optional<ScreenButton> focused);

  // Paints `layout` into `painter`: the buttons the pointer (or Space) clicked.
  static std::vector<ScreenButton> paint(const ScreenLayout& layout, ImDrawList& painter,
                                         const TextureHandle& logo, FrameContext& context);

  // One frame: keys and assistive technology's requests, layout, glyphs, paint, tree. Reports
  // the retry button's click; the finish and quit buttons ask the window to close. Keys and
  // assistive technology's presses count as clicks (see keyboard.hpp and the context's
  // accessibility requests); the copy shortcut fills the clipboard, the close shortcut asks the
  // window to close.
  static DrawnScreen draw(CentralPanel& panel, const InstallStage& stage, std::uint64_t attempt,
                          const TextureHandle& logo, FrameContext& context);
};

}  // namespace velmarion::screen
