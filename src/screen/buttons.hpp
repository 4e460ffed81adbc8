// The footer's buttons, each declared once: its row says its label, look and size, what the
// keyboard's Return and Escape do with it, the stage that shows it and what a press does.
// Everything else a button has follows from its place in the table: the node assistive
// technology knows it by and its name for the toolkit. Layout, painting, the keyboard and the
// accessibility tree all read this table.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "base/stage.hpp"
#include "screen/parts.hpp"
#include "screen/texts.hpp"
#include "screen/theme.hpp"

namespace velmarion::screen {

// The footer's buttons, in the order of BUTTONS.
enum class ScreenButton { Finish, Retry, Quit };

// What a key does with a button, as in a dialog.
enum class KeyRole {
  Default,  // Return clicks it while no button shows the focus
  Cancel,   // Escape clicks it wherever the focus is
};

// What a press of a button does: the screen closes the window itself; a retry is only reported
// (the frame update starts the new attempt).
enum class PressAction { Retry, Close };

struct ButtonSize {
  float width = 0;   // points
  float height = 0;  // points
};

struct ButtonRow {
  ScreenButton button;
  std::string_view label;
  ButtonKind look;
  ButtonSize size;
  KeyRole key;
  bool (*shown_in)(const InstallStage& stage);
  PressAction press;
};

template <class Stage>
bool stage_is(const InstallStage& stage) {
  return std::holds_alternative<Stage>(stage);
}

// In the order of ScreenButton; a footer shows its buttons in this order, left to right, which
// is also their focus order: the accent button first.
inline constexpr ButtonRow BUTTONS[] = {
    {ScreenButton::Finish, FINISH_LABEL, ButtonKind::Accent, {110.0f, 36.0f}, KeyRole::Default,
     &stage_is<stage::Finished>, PressAction::Close},
    {ScreenButton::Retry, RETRY_LABEL, ButtonKind::Accent, {110.0f, 36.0f}, KeyRole::Default,
     &stage_is<stage::Failed>, PressAction::Retry},
    {ScreenButton::Quit, QUIT_LABEL, ButtonKind::Themed, {76.0f, 36.0f}, KeyRole::Cancel,
     &stage_is<stage::Failed>, PressAction::Close},
};

// Every node of the screen, the buttons' included.
inline constexpr std::size_t NODE_ID_COUNT =
    static_cast<std::size_t>(NodeId::FirstButton) + std::size(BUTTONS);

const ButtonRow& row_of(ScreenButton button);
// The node that stands for `button` in the accessibility tree.
constexpr NodeId node_of(ScreenButton button) {
  return static_cast<NodeId>(static_cast<std::size_t>(NodeId::FirstButton) +
                             static_cast<std::size_t>(button));
}
// The button shown as `node`; none for a node that is no button.
std::optional<ScreenButton> button_of(NodeId node);
// The button's name for the toolkit: its place in the table.
inline int toolkit_id_of(ScreenButton button) { return static_cast<int>(button); }

// The buttons `stage` shows in its footer, left to right; none where the footer shows the hint.
std::vector<ScreenButton> buttons_shown(const InstallStage& stage);

}  // namespace velmarion::screen
