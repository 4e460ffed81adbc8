/*
 * Paints the installer screen's pieces directly into an ImDrawList at positions the caller
 * supplies, and leaves hit testing, ids and keyboard focus to the toolkit. A Label breaks and
 * measures its text when it is built, so drawing only walks the stored lines. Drawing a button and
 * the two focus functions share one id scheme: they must run in the same window and under the same
 * id stack, or the focus lands on an id no button has.
 */
#include "screen/widgets.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "base/text.hpp"
#include "screen/line_breaker.hpp"

namespace velmarion::screen {
namespace {

constexpr float PI = 3.14159265358979f;
constexpr float PULSE_PERIOD = 1.6f;         // seconds per pulse of the busy fill
constexpr float PULSE_LIGHTEN = 0.35f;       // how far towards white the pulse goes
constexpr float SPINNER_TURNS_PER_SECOND = 0.8f;
constexpr float SPINNER_DARKEN = 0.45f;      // the spinner: the fill colour, darkened

// Used both for the style in draw_text_tooltip and for the sum in tooltip_text_width, so the two
// agree.
constexpr float TOOLTIP_BORDER_WIDTH = 1.0f;

// `from` moved `amount` of the way towards `to`.
ImU32 mix(Rgb from, Rgb to, float amount) {
  // The difference is taken in float, so a channel can also go down: 200 towards 100 by 0.35 gives
  // 165. `amount` must stay within 0…1, as IM_COL32 does not clamp.
  auto channel = [amount](std::uint8_t a, std::uint8_t b) {
    return static_cast<int>(std::lround(a + (static_cast<float>(b) - a) * amount));
  };
  return IM_COL32(channel(from.r, to.r), channel(from.g, to.g), channel(from.b, to.b), 255);
}

// A button is "button" under its number on the toolkit's id stack: the same in every frame.
constexpr const char* BUTTON_NAME = "button";
// Must push the same number and hash the same name as draw_button does around InvisibleButton;
// otherwise the focus functions would look for a different id.
ImGuiID button_id(int number) {
  ImGui::PushID(number);
  const ImGuiID id = ImGui::GetID(BUTTON_NAME);
  ImGui::PopID();
  return id;
}

}  // namespace

Label::Label(const TextMeasure& measure, std::string_view text, float em_size, float wrap_width)
    : em_size_(em_size), wrap_width_(wrap_width), line_height_(measure.line_height(em_size)) {
  for (std::string_view line : break_lines(text, wrap_width, [&](std::string_view piece) {
         return measure.width(em_size, piece);
       })) {
    lines_.emplace_back(line);
    width_ = std::max(width_, measure.width(em_size, line));
  }
  if (lines_.empty()) lines_.emplace_back();  // an empty text still takes one line
}

void Label::limit_lines(const TextMeasure& measure, std::size_t count) {
  count = std::max<std::size_t>(count, 1);
  // A text that already fits is left as it is, without an ellipsis.
  if (lines_.size() <= count) return;
  lines_.resize(count);
  std::string& last = lines_.back();
  constexpr std::string_view ELLIPSIS = "…";
  // Measures with the ellipsis attached on every pass. Cutting at the start of the last character
  // keeps the UTF-8 whole: "né" is three bytes and shrinks to one. An empty line ends the loop
  // even if the ellipsis alone is too wide.
  while (!last.empty() && measure.width(em_size_, last + std::string(ELLIPSIS)) > wrap_width_) {
    last.resize(utf8_character_starts(last).back());  // one character fewer
  }
  last += ELLIPSIS;
  // Measured afresh, because the widest line may be among those dropped or shortened.
  width_ = 0;
  for (const std::string& line : lines_) width_ = std::max(width_, measure.width(em_size_, line));
}

void Label::draw(ImDrawList& painter, const InterfaceFonts& fonts, ImVec2 top_left,
                 Rgb colour) const {
  const InterfaceFonts::Sized font = fonts.at(em_size_);
  if (font.font == nullptr) return;
  ImVec2 at = top_left;
  for (const std::string& line : lines_) {
    painter.AddText(font.font, font.line_height, at, colour.u32(), line.data(),
                    line.data() + line.size());
    // Steps by the measured line height, the one height() multiplies, so the drawn lines fill the
    // height the layout was told.
    at.y += line_height_;
  }
}

void draw_progress_bar(FrameContext& context, ImDrawList& painter, ImVec2 min, ImVec2 max,
                       const ProgressBarLook& bar) {
  const float height = max.y - min.y;
  const float rounding = height * 0.5f;
  const float fraction = std::clamp(bar.fraction, 0.0f, 1.0f);
  painter.AddRectFilled(min, max, TRACK.u32(), rounding);

  ImU32 fill = bar.colour.u32();
  if (bar.busy) {
    const float time = static_cast<float>(ImGui::GetTime());
    // Runs from 0 at the start of a period to 1 at 0.8 s and back to 0 at 1.6 s, without a jump
    // between periods.
    const float wave = 0.5f - 0.5f * std::cos(2.0f * PI * time / PULSE_PERIOD);
    fill = mix(bar.colour, PANEL, PULSE_LIGHTEN * wave);
  }
  if (fraction > 0.0f) {
    // Fills a range of the whole bar's rounded shape, so even a tiny fraction follows the curve of
    // the left end.
    ImGui::RenderRectFilledRangeH(&painter, ImRect(min, max), fill, 0.0f, fraction, rounding);
  }

  if (bar.busy) {
    // A short arc turning at the end of the fill, or at the start of an empty bar.
    const float radius = std::max(rounding - 1.5f, 1.5f);
    const float fill_end = min.x + (max.x - min.x) * fraction;
    // Keeps the spinner inside the left round end: with min.x 0, width 200 and height 12, a
    // fraction of 0.5 puts it at 94, but 0.01 would give -4 and is held at 6.
    const ImVec2 centre(std::max(fill_end - rounding, min.x + rounding), min.y + rounding);
    const float time = static_cast<float>(ImGui::GetTime());
    const float start = 2.0f * PI * std::fmod(time * SPINNER_TURNS_PER_SECOND, 1.0f);
    painter.PathArcTo(centre, radius, start, start + 1.4f * PI, 12);
    painter.PathStroke(mix(bar.colour, INK, SPINNER_DARKEN), 0, 1.25f);
    // Pulse and spinner depend only on the clock, so each busy frame has to ask for the next one.
    context.request_frame_after(REDRAW_INTERVAL);
  }
}

bool draw_button(FrameContext& context, ImDrawList& painter, int id, ImVec2 min, ImVec2 size,
                 const Label& label, ImVec2 label_at, ButtonKind kind) {
  ImGui::SetCursorScreenPos(min);
  ImGui::PushID(id);
  const bool clicked = ImGui::InvisibleButton(BUTTON_NAME, size);
  ImGui::PopID();
  // These queries refer to the last item submitted, so they must follow the InvisibleButton before
  // any other item.
  const bool hovered = ImGui::IsItemHovered();
  const bool held = ImGui::IsItemActive();
  const bool focused = has_visible_focus(context, id);

  const ButtonLook& look = held || focused ? BUTTON_PRESSED : hovered ? BUTTON_HOVERED : BUTTON_IDLE;
  const ImVec2 grow(look.growth, look.growth);
  // Growth affects only the painted box; the clickable area stays at `min` and `size`.
  const ImVec2 box_min(min.x - grow.x, min.y - grow.y);
  const ImVec2 box_max(min.x + size.x + grow.x, min.y + size.y + grow.y);
  if (kind == ButtonKind::Accent) {
    painter.AddRectFilled(box_min, box_max, ACCENT.u32(), BUTTON_ROUNDING);
  } else {
    painter.AddRectFilled(box_min, box_max, look.fill.u32(), BUTTON_ROUNDING);
    painter.AddRect(box_min, box_max, look.border.u32(), BUTTON_ROUNDING, 0, look.border_width);
  }
  if (focused) {
    // the ring's stroke is centred on its path: half its width outside the gap
    const float offset = FOCUS_RING_GAP + FOCUS_RING_WIDTH * 0.5f;
    // Adding the offset to the corner radius as well keeps the ring's corners concentric with the
    // button's.
    painter.AddRect(ImVec2(box_min.x - offset, box_min.y - offset),
                    ImVec2(box_max.x + offset, box_max.y + offset), FOCUS_RING.u32(),
                    BUTTON_ROUNDING + offset, 0, FOCUS_RING_WIDTH);
  }

  label.draw(painter, context.fonts(), label_at, INK);
  return clicked;
}

bool has_visible_focus(FrameContext& context, int id) {
  const ImGuiContext& g = context.imgui();
  return g.NavId != 0 && g.NavId == button_id(id) && !g.NavDisableHighlight;
}

void give_keyboard_focus(FrameContext& context, int id, ImVec2 min, ImVec2 size) {
  ImGuiContext& g = context.imgui();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Comes first because it sets the NavLayer that selects the rectangle below and may itself
  // change the highlight and hover flags.
  ImGui::SetFocusID(button_id(id), window);
  // where arrow keys move on from, as if the toolkit had focused the button itself
  window->NavRectRel[g.NavLayer] = ImRect(min.x - window->Pos.x, min.y - window->Pos.y,
                                          min.x + size.x - window->Pos.x,
                                          min.y + size.y - window->Pos.y);
  g.NavDisableHighlight = false;
  g.NavDisableMouseHover = true;  // the pointer's hover look gives way until it moves
}

float tooltip_text_width(const ImGuiStyle& style, float window_width) {
  // With a safe area of 3, window padding of 8 and the border of 1, a 400-wide window leaves 400 -
  // 2 * 12 = 376. The floor of 1 keeps the result positive in a very narrow window.
  const float width =
      window_width -
      2.0f * (style.DisplaySafeAreaPadding.x + style.WindowPadding.x + TOOLTIP_BORDER_WIDTH);
  return std::max(width, 1.0f);
}

void draw_text_tooltip(FrameContext& context, const Label& text) {
  ImGui::PushStyleColor(ImGuiCol_PopupBg, TOOLTIP_FILL.u32());
  ImGui::PushStyleColor(ImGuiCol_Border, TOOLTIP_BORDER.u32());
  ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, TOOLTIP_BORDER_WIDTH);
  ImGui::BeginTooltip();
  // The position is read before Dummy moves the cursor. Dummy is what gives the tooltip its size,
  // since text painted into the draw list takes up no layout space.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(text.width(), text.height()));
  text.draw(*ImGui::GetWindowDrawList(), context.fonts(), at, INK);
  ImGui::EndTooltip();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(2);
}

void draw_separator(ImDrawList& painter, float left, float right, float top) {
  // Rounds down to a whole point: at top 10 the middle is 12.5, so the rule covers 12 to 13.
  const float line_top = std::floor(top + (SEPARATOR_HEIGHT - 1.0f) * 0.5f);
  painter.AddRectFilled(ImVec2(left, line_top), ImVec2(right, line_top + 1.0f), RULE.u32());
}

}  // namespace velmarion::screen
