// The installer screen: everything the window shows for one stage, drawn anew every frame.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "base/stage.hpp"
#include "screen/accessible_tree.hpp"
#include "screen/frame_context.hpp"
#include "screen/keyboard.hpp"
#include "screen/widgets.hpp"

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

// Where a footer button was laid out in a frame, in screen points (under the pointer it is
// drawn a point larger on every side).
struct DrawnButton {
  ScreenButton which;
  ImVec2 min;
  ImVec2 max;
  ImVec2 centre() const { return ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f); }
};

// What one frame of the screen reports: the retry intent, where its buttons are, and what it
// showed as assistive technology reads it.
struct DrawnScreen {
  bool retry_requested = false;  // the retry button was clicked
  std::vector<DrawnButton> buttons;  // left to right
  AccessibleTree tree;

  // The button `which` of this frame; nothing when the frame shows none.
  std::optional<DrawnButton> button(ScreenButton which) const;
};

// Where the footer of a stage lies in a content area: what draw lays out, for a reader that
// cannot ask a frame (a test looking at another process's window, or at pixels).
struct FooterLayout {
  float separator_top = 0.0f;  // the one-point rule above the footer
  float bottom = 0.0f;         // the footer content's bottom edge
  std::vector<DrawnButton> buttons;  // left to right
};

struct InstallerScreen {
  // The frame of the window's one panel: white, no border, margins 42 and 34.
  static PanelFrame panel_frame();

  // The panel's content area in a window of `window_size` points.
  static ImVec2 content_min();
  static ImVec2 content_max(ImVec2 window_size);

  // The footer of `stage` in the content area from `content_min` to `content_max`.
  static FooterLayout footer_layout(const InstallStage& stage, ImVec2 content_min,
                                    ImVec2 content_max);

  // Draws `stage` into the panel's content area. Reports the retry button's click; the finish
  // and quit buttons ask the window to close. Keys and assistive technology's presses count as
  // clicks (see keyboard.hpp and the context's accessibility requests).
  static DrawnScreen draw(CentralPanel& panel, const InstallStage& stage,
                          const TextureHandle& logo, FrameContext& context);
};

}  // namespace velmarion::screen
