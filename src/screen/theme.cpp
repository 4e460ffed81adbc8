/*
 * Lays the screen's palette and button metrics over the toolkit's light style.
 */
#include "screen/theme.hpp"

namespace velmarion::screen {

void apply_screen_theme(ImGuiStyle& style) {
  // Writes the whole colour table, so it must come before the entries below.
  ImGui::StyleColorsLight(&style);
  style.Colors[ImGuiCol_Text] = INK.vec4();
  style.Colors[ImGuiCol_WindowBg] = PANEL.vec4();
  style.Colors[ImGuiCol_Button] = BUTTON_IDLE.fill.vec4();
  style.Colors[ImGuiCol_ButtonHovered] = BUTTON_HOVERED.fill.vec4();
  style.Colors[ImGuiCol_ButtonActive] = BUTTON_PRESSED.fill.vec4();
  // The style has one border colour for all button states, so the idle one stands.
  style.Colors[ImGuiCol_Border] = BUTTON_IDLE.border.vec4();
  style.Colors[ImGuiCol_Separator] = RULE.vec4();
  style.Colors[ImGuiCol_NavHighlight] = FOCUS_RING.vec4();
  style.FrameRounding = BUTTON_ROUNDING;
  style.FrameBorderSize = BUTTON_IDLE.border_width;
  style.ItemSpacing = ITEM_SPACING;
}

}  // namespace velmarion::screen
