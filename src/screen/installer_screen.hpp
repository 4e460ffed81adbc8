// The installer screen: everything the window shows for one stage, drawn anew every frame.
#pragma once

#include <cstddef>

#include "base/stage.hpp"
#include "screen/widgets.hpp"
#include "shell/window.hpp"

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

struct InstallerScreen {
  // The frame of the window's one panel: white, no border, margins 42 and 34.
  static PanelFrame panel_frame();

  // Draws `stage` into the panel's content area. Sets `retry_requested` from the retry
  // button's click; the finish and quit buttons ask the window to close. Keys count as clicks
  // (see keyboard.hpp).
  static void draw(CentralPanel& panel, const InstallStage& stage, const TextureHandle& logo,
                   bool& retry_requested, ShellContext& context);
};

}  // namespace velmarion::screen
