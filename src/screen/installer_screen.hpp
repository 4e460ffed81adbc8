// The installer screen: everything the window shows for one stage, drawn anew every frame.
#pragma once

#include "shell/stage.hpp"
#include "shell/window.hpp"

namespace velmarion::screen {

inline constexpr float LOGO_SIZE = 54.0f;

struct InstallerScreen {
  // The frame of the window's one panel: white, no border, margins 42 and 34.
  static PanelFrame panel_frame();

  // Draws `stage` into the panel's content area. Sets `retry_requested` from the retry
  // button's click; the finish and quit buttons ask the window to close.
  static void draw(CentralPanel& panel, const InstallStage& stage, const TextureHandle& logo,
                   bool& retry_requested, ShellContext& context);
};

}  // namespace velmarion::screen
