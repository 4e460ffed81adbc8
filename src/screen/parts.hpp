// The nodes the screen is made of, by name: what assistive technology reads. The footer's
// buttons, and the nodes that stand for them, are said in screen/buttons.hpp.
#pragma once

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
  // The footer's buttons, the last nodes: one for each, from here on in the order of
  // ScreenButton (node_of; NODE_ID_COUNT counts them all).
  FirstButton,
};

}  // namespace velmarion::screen
