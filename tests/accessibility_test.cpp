// The screen as assistive technology reads it: the tree each frame reports, the events that
// changes between frames become, and presses and focus requests acting like clicks and keys.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "screen/accessible_tree.hpp"
#include "screen/installer_screen.hpp"
#include "screen/texts.hpp"
#include "shell/accessibility.hpp"
#include "shell/fonts.hpp"
#include "support/fixed_width_text.hpp"
#include "support/headless_shell.hpp"

namespace velmarion::screen {
namespace {

using Kind = AccessibleEvent::Kind;
using Request = AccessibilityRequest::Kind;

// 104 MiB, since 104 × 1,048,576 = 109,051,904. The tests pair it with 54,525,952, exactly half,
// so that the expected percent is a round 50 and the sizes read 52.0 MB and 104.0 MB.
constexpr std::uint64_t PACKAGE = 109'051'904;
constexpr NodeId FINISH_NODE = node_of(ScreenButton::Finish);
constexpr NodeId RETRY_NODE = node_of(ScreenButton::Retry);
constexpr NodeId QUIT_NODE = node_of(ScreenButton::Quit);
// Two lines on purpose: the expectations below use the text before the line break, so a second
// line that leaked into a name, a description or an announcement would fail them.
const std::string LONG_FAILURE =
    "无法下载安装包: 安装包大小与发布信息不一致（期望 109051904 字节，实际收到 54525952 字节）: "
    "https://download.velmarion.example/vc/desktop/releases/2.4.1/Velmarion.app.tar.gz\nsecond line";
// Cut just before the line break. It is built from LONG_FAILURE at start-up, so it has to stay
// below it: globals of one source file are initialised in the order they are written.
const std::string LONG_FAILURE_FIRST_LINE = LONG_FAILURE.substr(0, LONG_FAILURE.find('\n'));

// GoogleTest builds a new fixture for each test, so focus and close requests do not carry over
// from one test to another. Within a test the shell is shared, and each call of frame() continues
// from the state the calls before it left.
class Accessibility : public ::testing::Test {
 protected:
  Accessibility() {
    load_interface_fonts(shell.context());
    logo = shell.context().load_texture("velmarion-logo", ColorImage{1, 1, {0, 0, 0, 0}});
  }

  // One frame of `stage` as the window shows it (every character built), with `requests`, in
  // installation attempt `attempt`.
  DrawnScreen frame(const InstallStage& stage, std::vector<ScreenRequest> requests = {},
                    std::uint64_t attempt = 1) {
    DrawnScreen drawn;
    // Draws again until the shell reports the frame as complete, three times at most. Each try
    // overwrites `drawn`, so the caller gets the result of the last frame drawn and not a mix of
    // several.
    for (int tries = 0; tries < 3; ++tries) {
      // Inside the loop because a request counts for one frame: a second try without it would
      // return a drawing in which the press or focus request had no part.
      shell.request_in_next_frame(requests);
      if (shell.frame([&] {
            CentralPanel panel(InstallerScreen::panel_frame());
            drawn = InstallerScreen::draw(panel, stage, attempt, logo, shell.context());
          })) {
        break;
      }
    }
    return drawn;
  }

  // Keeps the tree's order, so comparing the result with a list checks the order in which the
  // nodes are read as well as which nodes exist.
  std::vector<NodeId> ids(const AccessibleTree& tree) {
    std::vector<NodeId> got;
    for (const AccessibleNode& node : tree.nodes) got.push_back(node.id);
    return got;
  }

  // Declared before the logo, so it is built first and destroyed last. The texture handle, which
  // comes from this shell's context, is gone before the context is.
  testing::HeadlessShell shell;
  TextureHandle logo;
};

// ---- the tree of each stage ---------------------------------------------------------------

TEST_F(Accessibility, EachStageIsDescribedFromWhatTheScreenDrew) {
  const std::vector<NodeId> header{NodeId::Logo, NodeId::ProductName, NodeId::Tagline,
                                   NodeId::StageTitle, NodeId::StageExplanation};
  // Appends to a copy, so `header` stays at its five nodes for the next case. A case with the bar
  // and the hint, for example, expects seven nodes.
  auto with = [&](std::vector<NodeId> rest) {
    std::vector<NodeId> all = header;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  };
  // An empty bar_value marks a stage without a progress bar, and the checks of the bar are then
  // skipped. That the bar is really absent follows from `nodes`, which must match exactly.
  struct Case {
    InstallStage stage;
    std::string explanation;
    std::vector<NodeId> nodes;
    std::optional<double> bar_value;
    bool busy;
    std::string bar_description;
  };
  // The downloads cover the middle and both ends. One byte more than the package is held at 100 %
  // and 104.0 MB, and the bar is no longer busy. An empty failure message must produce the general
  // text about an unknown error.
  const Case cases[] = {
      {stage::Preparing{}, "正在获取最新的安全版本…",
       with({NodeId::ProgressBar, NodeId::Hint}), 3.0, true, ""},
      {stage::Downloading{54'525'952, PACKAGE}, "下载完成后将自动校验并安装（50%）",
       with({NodeId::ProgressBar, NodeId::Hint}), 50.0, true, "50%，52.0 MB / 104.0 MB"},
      {stage::Downloading{0, PACKAGE}, "下载完成后将自动校验并安装（0%）",
       with({NodeId::ProgressBar, NodeId::Hint}), 0.0, true, "0%，0 KB / 104.0 MB"},
      {stage::Downloading{PACKAGE + 1, PACKAGE}, "下载完成后将自动校验并安装（100%）",
       with({NodeId::ProgressBar, NodeId::Hint}), 100.0, false, "100%，104.0 MB / 104.0 MB"},
      {stage::Verifying{}, "正在检查文件完整性和发布签名…", with({NodeId::ProgressBar, NodeId::Hint}),
       100.0, false, ""},
      {stage::Installing{"2.4.1"}, "正在安装版本 2.4.1，请稍候…",
       with({NodeId::ProgressBar, NodeId::Hint}), 100.0, false, ""},
      {stage::Launching{"2.4.1"}, "Velmarion 2.4.1 已安装，正在启动…",
       with({NodeId::ProgressBar, NodeId::Hint}), 100.0, false, ""},
      {stage::Finished{"2.4.1"}, "Velmarion 2.4.1 已准备就绪。",
       with({NodeId::ProgressBar, FINISH_NODE}), 100.0, false, ""},
      // read whole although the screen shows it shortened, and only its first line
      {stage::Failed{LONG_FAILURE}, LONG_FAILURE_FIRST_LINE + "。请检查网络后重试，或联系管理员。",
       with({RETRY_NODE, QUIT_NODE}), std::nullopt, false, ""},
      {stage::Failed{""}, "安装器遇到未知错误。请检查网络后重试，或联系管理员。",
       with({RETRY_NODE, QUIT_NODE}), std::nullopt, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.explanation);
    // All cases draw on the same shell, one after the other, so each stage is also checked as the
    // successor of a different one.
    const DrawnScreen drawn = frame(c.stage);
    const AccessibleTree& tree = drawn.tree;
    // An assertion that ends the test, because the lines below dereference what find() returns for
    // the header nodes. Once the lists match, those nodes are known to exist.
    ASSERT_EQ(ids(tree), c.nodes);
    EXPECT_EQ(role_of(tree.find(NodeId::Logo)->id), AccessibleRole::Image);
    EXPECT_EQ(tree.find(NodeId::Logo)->name, "Velmarion");
    EXPECT_EQ(tree.find(NodeId::ProductName)->name, "Velmarion");
    EXPECT_EQ(tree.find(NodeId::Tagline)->name, "智能媒体生产工作台");
    EXPECT_EQ(tree.find(NodeId::StageTitle)->name, stage_title(c.stage));
    EXPECT_EQ(tree.find(NodeId::StageExplanation)->name, c.explanation);
    EXPECT_EQ(tree.stage, c.stage.index());
    EXPECT_EQ(tree.urgent, std::holds_alternative<stage::Failed>(c.stage));

    const AccessibleNode* bar = tree.find(NodeId::ProgressBar);
    if (c.bar_value) {
      ASSERT_NE(bar, nullptr);
      EXPECT_EQ(role_of(bar->id), AccessibleRole::ProgressBar);
      EXPECT_EQ(bar->name, stage_title(c.stage)) << "named after the stage's title";
      // Compared with a tolerance because the percent is a computed fraction. The value may be
      // dereferenced only in cases that expect one, which the enclosing condition ensures.
      EXPECT_NEAR(*bar->value, *c.bar_value, 1e-4);
      EXPECT_EQ(bar->busy, c.busy);
      EXPECT_EQ(bar->description, c.bar_description);
    }
    if (const AccessibleNode* hint = tree.find(NodeId::Hint)) {
      EXPECT_EQ(hint->name, "可继续使用电脑，完成后会自动打开 Velmarion");
    }
    for (const AccessibleNode& node : tree.nodes) {
      const bool button = role_of(node.id) == AccessibleRole::Button;
      EXPECT_EQ(node.pressable, button);
      EXPECT_EQ(node.focusable, button);
      EXPECT_FALSE(node.focused) << "no focus before a key";
      // inside the 520 × 360 window, and never empty
      EXPECT_GT(node.bounds.width, 0);
      EXPECT_GT(node.bounds.height, 0);
      EXPECT_GE(node.bounds.x, 0);
      EXPECT_GE(node.bounds.y, 0);
      EXPECT_LE(node.bounds.x + node.bounds.width, 520);
      EXPECT_LE(node.bounds.y + node.bounds.height, 360);
      if (!button) continue;
      // a failure's buttons say that it stopped (the title) and why, for a reader that missed
      // the announcement
      const auto* failed = std::get_if<stage::Failed>(&c.stage);
      // Three outcomes: no failure gives an empty description, a failure without a message gives
      // the general text, and one with a message gives its first line. The last branch names
      // LONG_FAILURE directly, so a new case with another message needs this expression changed
      // too.
      const std::string why = failed == nullptr         ? ""
                              : failed->message.empty() ? "安装未完成：安装器遇到未知错误"
                                                        : "安装未完成：" + LONG_FAILURE_FIRST_LINE;
      EXPECT_EQ(node.description, why);
      // a button is where the screen takes its clicks
      const std::optional<DrawnButton> drawn_button = drawn.button(*button_of(node.id));
      ASSERT_TRUE(drawn_button);
      // Turns the drawn button's two corners into position and size. Nothing is subtracted here,
      // unlike in the layout tests below, where the window stands at 300, 200 and its origin has
      // to come off.
      EXPECT_EQ(node.bounds, (Bounds{drawn_button->min.x, drawn_button->min.y,
                                     drawn_button->max.x - drawn_button->min.x,
                                     drawn_button->max.y - drawn_button->min.y}));
      const ImVec2 centre = drawn_button->centre();
      // Compares addresses, not contents: node_at() has to return this very element of the tree's
      // node list. That works because `tree` is a reference into `drawn` and not a copy.
      EXPECT_EQ(tree.node_at(centre.x, centre.y), &node) << "hit-testing finds it";
    }
    const std::vector<std::string> labels = [&] {
      std::vector<std::string> names;
      for (const AccessibleNode& node : tree.nodes) {
        if (role_of(node.id) == AccessibleRole::Button) names.push_back(node.name);
      }
      return names;
    }();
    if (std::holds_alternative<stage::Finished>(c.stage)) {
      EXPECT_EQ(labels, (std::vector<std::string>{"完成"}));
    }
    if (std::holds_alternative<stage::Failed>(c.stage)) {
      EXPECT_EQ(labels, (std::vector<std::string>{"重新尝试", "退出"}));
    }
  }
}

// ---- events -------------------------------------------------------------------------------

TEST_F(Accessibility, OnlyChangesBecomeEventsAndAnUnchangedFrameIsNotHandedOver) {
  // Remembers the tree it was last given, so every expectation below depends on the calls before
  // it. Inserting or moving a step changes the events of the step that follows.
  TreePublisher publisher;
  // Two kinds of silence are told apart: nullopt means the publisher handed nothing over because
  // the tree was unchanged, while an empty list means a changed tree was handed over without an
  // event.
  auto events_of = [&](const InstallStage& stage) -> std::optional<std::vector<AccessibleEvent>> {
    auto update = publisher.publish(frame(stage).tree);
    if (!update) return std::nullopt;
    return update->events;
  };
  using Events = std::vector<AccessibleEvent>;
  // value() throws when nothing was handed over, which fails the test here. The first tree has no
  // predecessor, so the whole content counts as changed and the stage is announced.
  const Events first = events_of(stage::Preparing{}).value();
  EXPECT_EQ(first, (Events{{Kind::ChildrenChanged, std::nullopt, {}},
                           {Kind::Announcement, std::nullopt, "正在准备安装"}}));
  EXPECT_FALSE(events_of(stage::Preparing{})) << "the same frame again";

  EXPECT_EQ(events_of(stage::Downloading{0, PACKAGE}).value(),
            (Events{{Kind::NameChanged, NodeId::StageTitle, {}},
                    {Kind::NameChanged, NodeId::StageExplanation, {}},
                    {Kind::NameChanged, NodeId::ProgressBar, {}},  // the stage's title
                    {Kind::ValueChanged, NodeId::ProgressBar, {}},  // 3 % to 0 %
                    {Kind::Announcement, std::nullopt, "正在下载 Velmarion"}}));
  // the counter moved, the percent did not: handed over quietly
  EXPECT_EQ(events_of(stage::Downloading{1'048'576, PACKAGE}).value(), Events{});
  // The step before, 1,048,576 bytes, is about 0.96 % and still counts as 0. Half the package
  // moves the whole percent to 50, which changes the bar's value and the explanation that quotes
  // it. The stage is the same, so nothing is announced.
  EXPECT_EQ(events_of(stage::Downloading{54'525'952, PACKAGE}).value(),
            (Events{{Kind::NameChanged, NodeId::StageExplanation, {}},
                    {Kind::ValueChanged, NodeId::ProgressBar, {}}}));
  EXPECT_EQ(events_of(stage::Verifying{}).value(),
            (Events{{Kind::NameChanged, NodeId::StageTitle, {}},
                    {Kind::NameChanged, NodeId::StageExplanation, {}},
                    {Kind::NameChanged, NodeId::ProgressBar, {}},
                    {Kind::ValueChanged, NodeId::ProgressBar, {}},
                    {Kind::BusyChanged, NodeId::ProgressBar, {}},
                    {Kind::Announcement, std::nullopt, "正在验证安装包"}}));
  // a failure is heard by its whole first line
  EXPECT_EQ(events_of(stage::Failed{LONG_FAILURE}).value(),
            (Events{{Kind::ChildrenChanged, std::nullopt, {}},
                    {Kind::NameChanged, NodeId::StageTitle, {}},
                    {Kind::NameChanged, NodeId::StageExplanation, {}},
                    {Kind::Announcement, std::nullopt, LONG_FAILURE_FIRST_LINE}}));
  // retried, and failed the same way before a frame showed anything else: said again
  const AccessibleTree again = frame(stage::Failed{LONG_FAILURE}, {}, 2).tree;
  // Text, nodes and stage equal those of the last published tree. The attempt number, 2 instead of
  // 1, is what makes the failure be announced a second time.
  EXPECT_EQ(publisher.publish(again).value().events,
            (Events{{Kind::Announcement, std::nullopt, LONG_FAILURE_FIRST_LINE}}));
}

TEST_F(Accessibility, TheTreeIsReadFromTheLayoutWithoutAFrame) {
  const InstallStage failed = stage::Failed{"无法获取发布信息"};
  // Away from zero on purpose: with an origin of 0, 0 the bounds would match even if the window's
  // position were not subtracted.
  const ImVec2 window_origin(300, 200);
  // Everything but the attempt is fixed, so a difference between two results can come from the
  // attempt alone. Quit is passed as the focused button, which tree.focused() has to report.
  auto laid = [&](std::uint64_t attempt) {
    const ScreenPlace place{
        window_origin, InstallerScreen::panel_frame().content_area(window_origin, ImVec2(520, 360)),
        480};
    return InstallerScreen::layout(failed, attempt, testing::FixedWidthText(), place,
                                   ScreenButton::Quit);
  };
  const ScreenLayout first = laid(1);
  ASSERT_NE(first.button(ScreenButton::Quit), nullptr);
  const AccessibleTree tree = tree_of(first);
  EXPECT_EQ(tree.attempt, 1u);
  EXPECT_EQ(tree.announcement, "无法获取发布信息");
  const AccessibleNode* quit = tree.focused();
  ASSERT_NE(quit, nullptr);
  EXPECT_EQ(quit->id, QUIT_NODE);
  // in window points, wherever the window stands
  const DrawnButton& laid_quit = first.button(ScreenButton::Quit)->box;
  EXPECT_EQ(quit->bounds, (Bounds{laid_quit.min.x - window_origin.x,
                                  laid_quit.min.y - window_origin.y, laid_quit.size().x,
                                  laid_quit.size().y}));
  // the next attempt's same failure is a new one to a listener; the same attempt is not
  EXPECT_EQ(tree_events(&tree, tree_of(laid(2))).back(),
            (AccessibleEvent{Kind::Announcement, std::nullopt, "无法获取发布信息"}));
  // The tree is compared with a newly built one of the same attempt, so equality is judged by
  // content and not by identity.
  EXPECT_TRUE(tree_events(&tree, tree_of(laid(1))).empty());
}

TEST(AccessibleTreeOfALayout, EachStagesNodesWithoutAToolkit) {
  const ImVec2 window_origin(300, 200);
  const ScreenPlace place{
      window_origin, InstallerScreen::panel_frame().content_area(window_origin, ImVec2(520, 360)),
      480};
  const testing::FixedWidthText measure;
  const std::vector<NodeId> header{NodeId::Logo, NodeId::ProductName, NodeId::Tagline,
                                   NodeId::StageTitle, NodeId::StageExplanation};
  struct Case {
    InstallStage stage;
    std::vector<NodeId> rest;
    std::string why;  // what each button's description tells: why the installation stopped
  };
  const Case cases[] = {
      {stage::Preparing{}, {NodeId::ProgressBar, NodeId::Hint}, ""},
      {stage::Downloading{1, 2}, {NodeId::ProgressBar, NodeId::Hint}, ""},
      {stage::Finished{"1"}, {NodeId::ProgressBar, FINISH_NODE}, ""},
      {stage::Failed{"无法获取发布信息\n第二行"}, {RETRY_NODE, QUIT_NODE},
       "无法获取发布信息"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage.index());
    const ScreenLayout laid = InstallerScreen::layout(c.stage, 1, measure, place, std::nullopt);
    const AccessibleTree tree = tree_of(laid);
    std::vector<NodeId> expected = header;
    expected.insert(expected.end(), c.rest.begin(), c.rest.end());
    std::vector<NodeId> got;
    for (const AccessibleNode& node : tree.nodes) got.push_back(node.id);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(tree.find(NodeId::StageExplanation)->name, stage_explanation(c.stage));
    // Walks the layout's buttons, so stages without any skip the body. The exact node list above
    // already rules out a button that is missing from the tree.
    for (const FooterButton& button : laid.buttons) {
      const AccessibleNode* node = tree.find(node_of(button.box.which));
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->name, row_of(button.box.which).label);
      if (c.why.empty()) {
        EXPECT_EQ(node->description, "");
      } else {
        // A search instead of an equality, because the description may put the stage's title in
        // front of the reason.
        EXPECT_NE(node->description.find(c.why), std::string::npos) << node->description;
      }
      EXPECT_TRUE(node->pressable && node->focusable);
      // where the layout put the button, in window points
      EXPECT_EQ(node->bounds, (Bounds{button.box.min.x - window_origin.x,
                                      button.box.min.y - window_origin.y, button.box.size().x,
                                      button.box.size().y}));
    }
  }
}

TEST(AccessibleEvents, TheBarSpeaksOncePerWholePercent) {
  auto tree_at = [](double value, std::size_t stage = 1) {
    AccessibleTree tree;
    AccessibleNode bar;
    bar.id = NodeId::ProgressBar;
    bar.value = value;
    tree.nodes.push_back(bar);
    tree.stage = stage;
    return tree;
  };
  const AccessibleTree at_50_2 = tree_at(50.2);
  // Fractions are cut off, not rounded: 50.2 and 50.9 both count as 50 and stay silent. Rounding
  // would turn 50.9 into 51 and produce an event.
  EXPECT_TRUE(tree_events(&at_50_2, tree_at(50.9)).empty());
  EXPECT_EQ(tree_events(&at_50_2, tree_at(51.0)),
            (std::vector<AccessibleEvent>{{Kind::ValueChanged, NodeId::ProgressBar, {}}}));
}

// ---- presses and focus requests -----------------------------------------------------------

TEST_F(Accessibility, APressIsAClickOfThatButtonInTheNextFrame) {
  const InstallStage failed = stage::Failed{"无法获取发布信息"};
  frame(failed);
  EXPECT_TRUE(frame(failed, {{Request::Press, ScreenButton::Retry}}).retry_requested);
  EXPECT_FALSE(frame(failed).retry_requested) << "for that one frame";
  EXPECT_FALSE(shell.context().close_requested());

  frame(failed, {{Request::Press, ScreenButton::Quit}});
  EXPECT_TRUE(shell.context().close_requested());
}

TEST_F(Accessibility, FinishPressedClosesTheWindow) {
  const InstallStage finished = stage::Finished{"2.4.1"};
  frame(finished);
  EXPECT_FALSE(shell.context().close_requested());
  frame(finished, {{Request::Press, ScreenButton::Finish}});
  EXPECT_TRUE(shell.context().close_requested());
}

TEST_F(Accessibility, APressOfAButtonNotShownDoesNothing) {
  const InstallStage stages[] = {stage::Preparing{}, stage::Downloading{1, 2},
                                 stage::Finished{"1"}};
  // Finished does have a button, but neither of the two pressed here, so a press has to match the
  // button by identity and not merely find one on the screen.
  for (const InstallStage& shown : stages) {
    const DrawnScreen drawn = frame(shown, {{Request::Press, ScreenButton::Retry},
                                            {Request::Press, ScreenButton::Quit}});
    EXPECT_FALSE(drawn.retry_requested);
    EXPECT_FALSE(shell.context().close_requested());
  }
}

TEST_F(Accessibility, AFocusRequestMovesTheFocusRing) {
  const InstallStage failed = stage::Failed{"x"};
  frame(failed);
  const AccessibleTree quit_focused = frame(failed, {{Request::Focus, ScreenButton::Quit}}).tree;
  ASSERT_NE(quit_focused.focused(), nullptr);
  EXPECT_EQ(quit_focused.focused()->id, QUIT_NODE);
  EXPECT_FALSE(shell.context().close_requested()) << "focus clicks nothing";

  TreePublisher publisher;
  // Sets the baseline, and its own events are ignored. The next publish then differs from it by
  // the focus alone, so exactly one event is expected.
  publisher.publish(quit_focused);
  const AccessibleTree retry_focused = frame(failed, {{Request::Focus, ScreenButton::Retry}}).tree;
  EXPECT_EQ(retry_focused.focused()->id, RETRY_NODE);
  const auto update = publisher.publish(retry_focused);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->events,
            (std::vector<AccessibleEvent>{{Kind::FocusChanged, RETRY_NODE, {}}}));
}

TEST(TreePublisher, LetsARequestThroughOnlyWhileItsButtonHasBeenShownSinceItsTree) {
  auto tree_with = [](std::vector<NodeId> buttons, std::size_t stage) {
    AccessibleTree tree;
    tree.stage = stage;
    for (NodeId id : buttons) {
      AccessibleNode button;
      button.id = id;
      tree.nodes.push_back(button);
    }
    return tree;
  };
  TreePublisher publisher;
  const std::uint64_t failed =
      publisher.publish(tree_with({RETRY_NODE, QUIT_NODE}, 6))->version;
  // Carries the version of the tree it was made against. Admitting it twice in a row works, so
  // admit() does not use a request up.
  const AccessibilityRequest retry{Request::Press, RETRY_NODE, failed};
  ASSERT_EQ(publisher.admit({retry}).size(), 1u);
  EXPECT_EQ(publisher.admit({retry})[0].button, ScreenButton::Retry);

  // retried, then failed again: a press made against the first failure no longer acts
  publisher.publish(tree_with({}, 0));
  EXPECT_TRUE(publisher.admit({retry}).empty()) << "not shown";
  const std::uint64_t again =
      publisher.publish(tree_with({RETRY_NODE, QUIT_NODE}, 6))->version;
  // Retry is on the screen again, yet the request is refused: the tree without buttons in between
  // broke the time the button was shown without a gap since the request's version.
  EXPECT_TRUE(publisher.admit({retry}).empty()) << "shown again only since a later tree";
  EXPECT_EQ(publisher.admit({{Request::Press, QUIT_NODE, again},
                             {Request::Focus, NodeId::Hint, again}})
                .size(),
            1u)
      << "only buttons take requests";
}

TEST(RequestQueue, QueuesOnlyWhatTheAdaptersTreeAllowsAndWakesTheWindowForIt) {
  AccessibleTree failed;
  for (NodeId id : {NodeId::StageTitle, RETRY_NODE, QUIT_NODE}) {
    AccessibleNode node;
    node.id = id;
    node.pressable = node.focusable = role_of(id) == AccessibleRole::Button;
    failed.nodes.push_back(node);
  }
  std::atomic<int> wakes{0};
  // The callback holds a reference to `wakes`, which therefore has to be declared first so that it
  // outlives the queue.
  RequestQueue queue([&] { ++wakes; });
  EXPECT_TRUE(queue.ask(&failed, 3, RETRY_NODE, Request::Press));
  EXPECT_TRUE(queue.ask(&failed, 4, QUIT_NODE, Request::Focus));
  // refused: no tree yet, a node not shown, a label
  EXPECT_FALSE(queue.ask(nullptr, 0, RETRY_NODE, Request::Press));
  EXPECT_FALSE(queue.ask(&failed, 4, FINISH_NODE, Request::Press));
  EXPECT_FALSE(queue.ask(&failed, 4, NodeId::StageTitle, Request::Focus));
  // Five requests were asked and two accepted, so a refused one must not wake the window.
  EXPECT_EQ(wakes.load(), 2);
  const auto taken = queue.take();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].node, RETRY_NODE);
  EXPECT_EQ(taken[0].version, 3u);
  EXPECT_EQ(taken[1].kind, Request::Focus);
  EXPECT_TRUE(queue.take().empty());
  // From here on requests are still accepted and can be taken, but the callback is no longer
  // called: the count stays at 2 while one more request is queued.
  queue.stop_waking();
  EXPECT_TRUE(queue.ask(&failed, 5, QUIT_NODE, Request::Press));
  EXPECT_EQ(wakes.load(), 2);
  EXPECT_EQ(queue.take().size(), 1u);
}

}  // namespace
}  // namespace velmarion::screen
