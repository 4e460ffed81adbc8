/*
 * Answers questions about the button table by converting between a button, its row and its node
 * number, which works only while table order and enum order agree.
 */
#include "screen/buttons.hpp"

namespace velmarion::screen {
namespace {

constexpr bool in_enum_order() {
  for (std::size_t i = 0; i < std::size(BUTTONS); ++i) {
    if (static_cast<std::size_t>(BUTTONS[i].button) != i) return false;
  }
  return true;
}
static_assert(in_enum_order(), "BUTTONS lists the buttons in the order of ScreenButton");

}  // namespace

const ButtonRow& row_of(ScreenButton button) {
  return BUTTONS[static_cast<std::size_t>(button)];
}

std::optional<ScreenButton> button_of(NodeId node) {
  const auto first = static_cast<std::size_t>(NodeId::FirstButton);
  const auto index = static_cast<std::size_t>(node);
  // Nodes below the first button, or past the last, have no row; the second button's node gives
  // index 1, Retry.
  if (index < first || index >= NODE_ID_COUNT) return std::nullopt;
  return static_cast<ScreenButton>(index - first);
}

std::vector<ScreenButton> buttons_shown(const InstallStage& stage) {
  std::vector<ScreenButton> shown;
  for (const ButtonRow& row : BUTTONS) {
    if (row.shown_in(stage)) shown.push_back(row.button);
  }
  return shown;
}

}  // namespace velmarion::screen
