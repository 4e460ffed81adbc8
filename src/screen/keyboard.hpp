// The keyboard on the installer screen: Tab moves the focus between the buttons shown, Return
// and Escape stand for the buttons a dialog gives them, and the command shortcuts close the
// window or copy the failure. A pure function of what was pressed in one frame.
#pragma once

#include <optional>
#include <vector>

#include "screen/buttons.hpp"

namespace velmarion::screen {

// The keys that went down in one frame.
struct KeyPresses {
  bool tab = false;
  bool shift = false;    // held with Tab: the focus goes backwards
  bool confirm = false;  // Return, or Enter on the keypad
  bool cancel = false;   // Escape
  bool close = false;    // the command shortcut W
  bool copy = false;     // the command shortcut C
};

struct KeyResponse {
  std::optional<ScreenButton> focus;  // the keyboard focus moves to this button
  std::optional<ScreenButton> press;  // this button is clicked
  bool close = false;                 // the window closes, as by its close button
  bool copy = false;                  // the failure's first line goes to the clipboard
};

// What the keys do with the buttons `shown` (left to right), while a failure is shown or not,
// and `focused` holding the visible keyboard focus (none when no focus ring is shown). Tab and
// Shift+Tab go round the buttons; Return clicks the focused button, or the button whose key
// role is the default when none is focused; Escape clicks the cancel button wherever the focus
// is; the close shortcut works in every stage, the copy shortcut while a failure is shown.
// Space is the toolkit's own: it clicks the focused button.
KeyResponse respond_to_keys(const std::vector<ScreenButton>& shown, bool failure_shown,
                            std::optional<ScreenButton> focused, const KeyPresses& keys);

}  // namespace velmarion::screen
