// The installer screen's drawing pieces: wrapped labels, the progress bar, buttons and the
// footer rule, each painted at a place the screen's layout gives it.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "screen/frame_context.hpp"
#include "screen/texts.hpp"
#include "screen/theme.hpp"

namespace velmarion::screen {

// While the bar is busy its animation asks for frames at this pace: the same pace as the
// window's own redraw timer, so that the look stays alive without costing extra frames.
inline constexpr std::chrono::milliseconds BUSY_ANIMATION_FRAME{80};

// Text broken into lines at a width, in one font size.
class Label {
 public:
  Label() = default;  // no text, no size
  Label(InterfaceFonts& fonts, std::string text, float em_size, float wrap_width);

  float height() const { return line_height_ * static_cast<float>(lines_.size()); }
  float width() const { return width_; }
  const std::vector<std::string>& lines() const { return lines_; }

  // Keeps at most `count` lines (at least one); a cut text ends in "…" within the wrap width.
  void limit_lines(std::size_t count);

  void draw(ImDrawList& painter, ImVec2 top_left, Rgb colour) const;

 private:
  InterfaceFonts::Sized font_;
  float wrap_width_ = 0;
  std::vector<std::string> lines_;
  float line_height_ = 0;
  float width_ = 0;
};

// The bar across [min, max]: a track with round ends, the fill over the fraction (clamped to
// 0…1), and while busy a pulsing fill with a small spinner at its end.
void draw_progress_bar(FrameContext& context, ImDrawList& painter, ImVec2 min, ImVec2 max,
                       const ProgressBarLook& bar);

enum class ButtonKind {
  Accent,  // accent fill in every state, no border
  Themed,  // the theme's idle, hovered and pressed looks
};
// A button filling the box at `min`; true in the frame it is clicked (by pointer or keyboard).
// While it holds the visible keyboard focus a ring is drawn around it.
bool draw_button(FrameContext& context, ImDrawList& painter, const char* id, ImVec2 min,
                 ImVec2 size, std::string_view label, ButtonKind kind);

// Whether the button `id` of the current panel holds the keyboard focus and the focus is shown.
// A click moves the toolkit's focus too, but quietly: that does not count.
bool has_visible_focus(FrameContext& context, const char* id);
// Gives the button `id`, whose box is at `min`, the keyboard focus and shows it, as an arrow
// key would.
void give_keyboard_focus(FrameContext& context, const char* id, ImVec2 min, ImVec2 size);

// A tooltip at the pointer with `text` at SMALL_TEXT_SIZE, broken into lines so that the tooltip
// fits across the window.
void draw_text_tooltip(FrameContext& context, std::string_view text);

// The footer's separator: a strip of SEPARATOR_HEIGHT with a 1-point rule through its middle.
inline constexpr float SEPARATOR_HEIGHT = 6.0f;
void draw_separator(ImDrawList& painter, float left, float right, float top);

}  // namespace velmarion::screen
