#include "screen/keyboard.hpp"

#include <algorithm>

namespace velmarion::screen {

std::vector<ScreenButton> buttons_of(FooterContent footer) {
  switch (footer) {
    case FooterContent::Hint:
      return {};
    case FooterContent::FinishButton:
      return {ScreenButton::Finish};
    case FooterContent::RetryAndQuit:
      return {ScreenButton::Retry, ScreenButton::Quit};
  }
  return {};
}

KeyResponse respond_to_keys(FooterContent footer, std::optional<ScreenButton> focused,
                            const KeyPresses& keys) {
  KeyResponse response;
  response.close = keys.close;
  response.copy = keys.copy && footer == FooterContent::RetryAndQuit;

  const std::vector<ScreenButton> buttons = buttons_of(footer);
  if (buttons.empty()) return response;
  auto at = std::find(buttons.begin(), buttons.end(), focused);
  if (at == buttons.end()) focused.reset();  // a focus left over from another stage

  if (keys.tab) {
    if (!focused) {
      at = keys.shift ? buttons.end() - 1 : buttons.begin();
    } else if (keys.shift) {
      at = at == buttons.begin() ? buttons.end() - 1 : at - 1;
    } else {
      at = at + 1 == buttons.end() ? buttons.begin() : at + 1;
    }
    focused = *at;
    response.focus = focused;
  }
  if (keys.confirm) response.press = focused ? *focused : buttons.front();
  if (keys.cancel && footer == FooterContent::RetryAndQuit) response.press = ScreenButton::Quit;
  return response;
}

}  // namespace velmarion::screen
