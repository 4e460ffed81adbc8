/*
 * Turns one frame's key presses into at most one focus move and one click, settling Tab first, so
 * that Return in the same frame clicks the button Tab has just reached.
 */
#include "screen/keyboard.hpp"

#include <algorithm>

#include "screen/buttons.hpp"

namespace velmarion::screen {
namespace {

std::optional<ScreenButton> with_role(const std::vector<ScreenButton>& shown, KeyRole role) {
  for (ScreenButton button : shown) {
    if (row_of(button).key == role) return button;
  }
  return std::nullopt;
}

}  // namespace

KeyResponse respond_to_keys(const std::vector<ScreenButton>& shown, bool failure_shown,
                            std::optional<ScreenButton> focused, const KeyPresses& keys) {
  KeyResponse response;
  response.close = keys.close;
  response.copy = keys.copy && failure_shown;

  // Past here `shown` has an element, so `end() - 1` and `*at` are valid.
  if (shown.empty()) return response;
  auto at = std::find(shown.begin(), shown.end(), focused);
  if (at == shown.end()) focused.reset();  // a focus left over from another stage

  if (keys.tab) {
    if (!focused) {
      at = keys.shift ? shown.end() - 1 : shown.begin();
    } else if (keys.shift) {
      // With three buttons, Shift+Tab goes from index 0 to 2, and from 2 to 1.
      at = at == shown.begin() ? shown.end() - 1 : at - 1;
    } else {
      at = at + 1 == shown.end() ? shown.begin() : at + 1;
    }
    focused = *at;
    response.focus = focused;
  }
  if (keys.confirm) response.press = focused ? focused : with_role(shown, KeyRole::Default);
  if (keys.cancel) {
    // Escape comes last and overrides Return's press; without a cancel button that press stands.
    if (const auto cancel = with_role(shown, KeyRole::Cancel)) response.press = cancel;
  }
  return response;
}

}  // namespace velmarion::screen
