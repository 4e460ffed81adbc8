// What the screen is made of, by name: the nodes assistive technology reads and the footer's
// buttons. What each button is, is said in screen/buttons.hpp.
#pragma once

#include <cstddef>

namespace velmarion::screen {

// Every node the screen can show, with an identity that lasts across frames.
enum class NodeId {
  Logo,
  ProductName,
  Tagline,
  StageTitle,
  StageExplanation,
  ProgressBar,
  Hint,
  FinishButton,
  RetryButton,
  QuitButton,  // the last: the count follows from it
};
inline constexpr std::size_t NODE_ID_COUNT = static_cast<std::size_t>(NodeId::QuitButton) + 1;

enum class ScreenButton { Finish, Retry, Quit };

}  // namespace velmarion::screen
