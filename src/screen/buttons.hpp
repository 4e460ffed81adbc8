// The footer's buttons, each declared once: which button it is, the node assistive technology
// knows it by, its name for the toolkit, its label, look and size, what the keyboard's Return
// and Escape do with it, and the stage that shows it. Layout, painting, the keyboard and the
// accessibility tree all read this table.
#pragma once

#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "base/stage.hpp"
#include "screen/parts.hpp"
#include "screen/texts.hpp"
#include "screen/theme.hpp"

namespace velmarion::screen {

// What a key does with a button, as in a dialog.
enum class KeyRole {
  Default,  // Return clicks it while no button shows the focus
  Cancel,   // Escape clicks it wherever the focus is
};

struct ButtonSize {
  float width = 0;   // points
  float height = 0;  // points
};

struct ButtonRow {
  ScreenButton button;
  NodeId node;
  const char* toolkit_id;
  std::string_view label;
  ButtonKind look;
  ButtonSize size;
  KeyRole key;
  bool (*shown_in)(const InstallStage& stage);
};

template <class Stage>
bool stage_is(const InstallStage& stage) {
  return std::holds_alternative<Stage>(stage);
}

// In the order of ScreenButton; a footer shows its buttons in this order, left to right, which
// is also their focus order: the accent button first.
inline constexpr ButtonRow BUTTONS[] = {
    {ScreenButton::Finish, NodeId::FinishButton, "finish", FINISH_LABEL, ButtonKind::Accent,
     {110.0f, 36.0f}, KeyRole::Default, &stage_is<stage::Finished>},
    {ScreenButton::Retry, NodeId::RetryButton, "retry", RETRY_LABEL, ButtonKind::Accent,
     {110.0f, 36.0f}, KeyRole::Default, &stage_is<stage::Failed>},
    {ScreenButton::Quit, NodeId::QuitButton, "quit", QUIT_LABEL, ButtonKind::Themed,
     {76.0f, 36.0f}, KeyRole::Cancel, &stage_is<stage::Failed>},
};

const ButtonRow& row_of(ScreenButton button);
NodeId node_of(ScreenButton button);
// The button shown as `node`; none for a node that is no button.
std::optional<ScreenButton> button_of(NodeId node);

// The buttons `stage` shows in its footer, left to right; none where the footer shows the hint.
std::vector<ScreenButton> buttons_shown(const InstallStage& stage);

}  // namespace velmarion::screen
