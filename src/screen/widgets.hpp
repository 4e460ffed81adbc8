// The installer screen's drawing pieces: wrapped labels, the progress bar, buttons and the
// footer rule, each painted at a place the screen's layout gives it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "screen/frame_context.hpp"
#include "screen/text_measure.hpp"
#include "screen/texts.hpp"
#include "screen/theme.hpp"

namespace velmarion::screen {

// Text broken into lines at a width, in one font size (one of TEXT_SIZES).
class Label {
 public:
  Label() = default;  // no text, no size
  Label(const TextMeasure& measure, std::string_view text, float em_size, float wrap_width);

  float height() const { return line_height_ * static_cast<float>(lines_.size()); }
  float width() const { return width_; }
  const std::vector<std::string>& lines() const { return lines_; }

  // Keeps at most `count` lines (at least one); a cut text ends in "…" within the wrap width.
  void limit_lines(const TextMeasure& measure, std::size_t count);

  // Draws the lines in the font of their size; the atlas must hold their characters
  // (note_glyphs) for them to show.
  void draw(ImDrawList& painter, const InterfaceFonts& fonts, ImVec2 top_left, Rgb colour) const;

 private:
  float em_size_ = 0;
  float wrap_width_ = 0;
  std::vector<std::string> lines_;
  float line_height_ = 0;
  float width_ = 0;
};

// The bar across [min, max]: a track with round ends, the fill over the fraction (clamped to
// 0…1), and while busy a pulsing fill with a small spinner at its end.
void draw_progress_bar(FrameContext& context, ImDrawList& painter, ImVec2 min, ImVec2 max,
                       const ProgressBarLook& bar);

// A button filling the box at `min`, its label drawn at `label_at`; true in the frame it is
// clicked (by pointer or keyboard). While it holds the visible keyboard focus a ring is drawn
// around it. `id` is the button's number among the panel's buttons: the toolkit knows it by it
// from frame to frame.
bool draw_button(FrameContext& context, ImDrawList& painter, int id, ImVec2 min, ImVec2 size,
                 const Label& label, ImVec2 label_at, ButtonKind kind);

// Whether the button `id` of the current panel holds the keyboard focus and the focus is shown.
// A click moves the toolkit's focus too, but quietly: that does not count.
bool has_visible_focus(FrameContext& context, int id);
// Gives the button `id`, whose box is at `min`, the keyboard focus and shows it, as an arrow
// key would.
void give_keyboard_focus(FrameContext& context, int id, ImVec2 min, ImVec2 size);

// The widest a tooltip's text may be so that the tooltip fits across a window of `window_width`:
// the toolkit keeps a tooltip inside the window, with its safe-area padding at each side.
float tooltip_text_width(const ImGuiStyle& style, float window_width);
// A tooltip at the pointer showing `text` (laid out at most tooltip_text_width wide).
void draw_text_tooltip(FrameContext& context, const Label& text);

// The footer's separator: a strip of SEPARATOR_HEIGHT with a 1-point rule through its middle.
inline constexpr float SEPARATOR_HEIGHT = 6.0f;
void draw_separator(ImDrawList& painter, float left, float right, float top);

}  // namespace velmarion::screen
