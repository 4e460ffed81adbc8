// The installer screen's look: colours, spacing, panel frame and button looks.
#pragma once

#include <array>
#include <cstdint>

#include <imgui.h>

namespace velmarion::screen {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  constexpr ImU32 u32() const { return IM_COL32(r, g, b, 255); }
  ImVec4 vec4() const { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, 1.0f); }
  friend constexpr bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr Rgb INK{32, 32, 29};
inline constexpr Rgb MUTED{106, 106, 97};
inline constexpr Rgb ACCENT{255, 200, 0};
inline constexpr Rgb SUCCESS{31, 122, 87};
inline constexpr Rgb PANEL{255, 255, 255};
inline constexpr Rgb TRACK{246, 246, 242};
inline constexpr Rgb RULE{190, 190, 190};

// How a themed button is painted in one state; `growth` widens the box on every side.
struct ButtonLook {
  Rgb fill;
  Rgb border;
  float border_width = 1.0f;
  float growth = 0.0f;
};
inline constexpr ButtonLook BUTTON_IDLE{{230, 230, 230}, {226, 226, 218}, 1.0f, 0.0f};
inline constexpr ButtonLook BUTTON_HOVERED{{220, 220, 220}, {105, 105, 105}, 1.0f, 1.0f};
inline constexpr ButtonLook BUTTON_PRESSED{{165, 165, 165}, {0, 0, 0}, 1.0f, 1.0f};
inline constexpr float BUTTON_ROUNDING = 8.0f;

enum class ButtonKind {
  Accent,  // accent fill in every state, no border
  Themed,  // the theme's idle, hovered and pressed looks
};

// The keyboard focus ring: a blue that stands out from the panel, the accent fill and the
// button greys alike, drawn around the focused button with a little air between.
inline constexpr Rgb FOCUS_RING{10, 100, 220};
inline constexpr float FOCUS_RING_WIDTH = 2.0f;
inline constexpr float FOCUS_RING_GAP = 1.5f;

// The tooltip that shows a failure's whole first line.
inline constexpr Rgb TOOLTIP_FILL{246, 246, 242};
inline constexpr Rgb TOOLTIP_BORDER{190, 190, 190};

inline const ImVec2 ITEM_SPACING{8.0f, 8.0f};
// The content panel: inner margins left/right and top/bottom, and the least content size.
inline const ImVec2 PANEL_MARGIN{42.0f, 34.0f};
inline const ImVec2 MIN_CONTENT_SIZE{436.0f, 282.0f};

// Em sizes of the screen's texts, in points.
inline constexpr float TITLE_TEXT_SIZE = 22.0f;
inline constexpr float PRODUCT_NAME_TEXT_SIZE = 20.0f;
inline constexpr float EXPLANATION_TEXT_SIZE = 14.0f;
inline constexpr float BUTTON_TEXT_SIZE = 12.5f;
inline constexpr float SMALL_TEXT_SIZE = 12.0f;
// Every size above, once: the fonts build one font for each, and asking them for a size missing
// here stops the program.
inline constexpr std::array<float, 5> TEXT_SIZES = {TITLE_TEXT_SIZE, PRODUCT_NAME_TEXT_SIZE,
                                                    EXPLANATION_TEXT_SIZE, BUTTON_TEXT_SIZE,
                                                    SMALL_TEXT_SIZE};
// What the toolkit draws on its own (nothing of the screen does).
inline constexpr float DEFAULT_TEXT_SIZE = BUTTON_TEXT_SIZE;

// Light visuals with the screen's text colour, button looks and item spacing.
void apply_screen_theme(ImGuiStyle& style);

}  // namespace velmarion::screen
