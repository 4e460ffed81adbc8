/*
 * Lays out, paints and describes one stage of the installation in each frame. draw() runs the
 * frame: it settles which button has the focus, has layout() work out positions and texts, then
 * hands that one ScreenLayout to note_glyphs(), paint() and tree_of(). What is painted and what a
 * screen reader is told therefore come from the same values. Clicks, keys and assistive requests
 * meet at the end of draw(), where they become a retry flag or a request to close. No state is
 * kept here between frames; the focus is asked of the toolkit each time.
 */
#include "screen/installer_screen.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "screen/keyboard.hpp"
#include "screen/texts.hpp"
#include "screen/theme.hpp"
#include "screen/widgets.hpp"

namespace velmarion::screen {
namespace {

// Spaces between the parts of the screen, in points, on top of the item spacing.
constexpr float LOGO_TO_NAME = 12.0f;
// Counted as part of the column's height when it is centred beside the logo, so the name and
// tagline sit half of it, 2.5 points, below the logo's centre.
constexpr float ABOVE_PRODUCT_NAME = 5.0f;
constexpr float HEADER_TO_TITLE = 30.0f;
constexpr float TITLE_TO_EXPLANATION = 10.0f;
constexpr float EXPLANATION_TO_BAR = 22.0f;
constexpr float BAR_HEIGHT = 8.0f;
constexpr float BAR_TO_COUNTER = 10.0f;
constexpr float BELOW_SEPARATOR = 8.0f;
constexpr float ABOVE_SEPARATOR = 12.0f;

KeyPresses read_key_presses(const FrameContext& context) {
  const ImGuiIO& io = ImGui::GetIO();
  auto pressed = [](ImGuiKey key, bool repeat) {
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), repeat);
  };
  KeyPresses keys;
  // Only Tab reports repeats while it is held. Enter and Escape count once per press, so a key
  // still held when the stage changes does not act on the new stage's buttons.
  keys.tab = pressed(ImGuiKey_Tab, true);
  keys.shift = io.KeyShift;
  keys.confirm = pressed(ImGuiKey_Enter, false) || pressed(ImGuiKey_KeyPadEnter, false);
  keys.cancel = pressed(ImGuiKey_Escape, false);
  keys.close = context.command_shortcut('W');
  keys.copy = context.command_shortcut('C');
  return keys;
}

// A node at [min, min + size] in screen points, placed in window points.
AccessibleNode node(const ScreenLayout& layout, NodeId id, std::string name, ImVec2 min,
                    ImVec2 size) {
  AccessibleNode made;
  made.id = id;
  made.name = std::move(name);
  // With the window at (100, 50), a box at (142, 84) becomes (42, 34); the size is unchanged.
  made.bounds = Bounds{min.x - layout.window_origin.x, min.y - layout.window_origin.y, size.x,
                       size.y};
  return made;
}

AccessibleNode text_node(const ScreenLayout& layout, NodeId id, const PlacedText& text) {
  // The name is the text to be read, which can be longer than the label; the bounds cover only
  // what is drawn.
  return node(layout, id, text.read, text.at, ImVec2(text.label.width(), text.label.height()));
}

PlacedText placed(Label label, ImVec2 at, Rgb colour, std::string_view read) {
  return PlacedText{std::move(label), at, colour, std::string(read)};
}

bool note_label(const Label& label, InterfaceFonts& fonts) {
  bool added = false;
  // |= always evaluates its right side, so the later lines are still noted after one has brought
  // new characters. A short-circuiting || would skip them.
  for (const std::string& line : label.lines()) added |= fonts.note_text(line);
  return added;
}

}  // namespace

// Tries three forms in turn: the whole text; for a failure, the longest message start that still
// leaves the advice after it; and last, the text cut off after max_lines.
FittedExplanation fitted_explanation(const TextMeasure& measure, const InstallStage& stage,
                                     float width, std::size_t max_lines) {
  // The caller passes 0 when there is no room at all; one line is shown even then.
  max_lines = std::max<std::size_t>(max_lines, 1);
  Label full(measure, stage_explanation(stage), EXPLANATION_TEXT_SIZE, width);
  if (full.lines().size() <= max_lines) return {std::move(full), false};

  if (const auto* failed = std::get_if<stage::Failed>(&stage)) {
    const std::string_view line = failure_first_line(failed->message);
    // Cutting only where a character starts keeps a multi-byte UTF-8 character from being split.
    const std::vector<std::size_t> starts = utf8_character_starts(line);
    // The line's first `count` characters and "…" in place of the message.
    auto shortened = [&](std::size_t count) {
      // A count equal to the number of characters has no entry in starts and means the whole line.
      // For "aé", count 1 keeps one byte and count 2 keeps all three.
      const std::string kept(line.substr(0, count < starts.size() ? starts[count] : line.size()));
      return Label(measure, stage_explanation(stage::Failed{kept + "…"}), EXPLANATION_TEXT_SIZE,
                   width);
    };
    // The most characters that fit, found by halving: more text never takes fewer lines.
    std::size_t low = 0;
    // Counts above high are known not to fit, and low fits unless it is still 0, which is never
    // tried. With 10 characters of which 6 fit, the halving tries 5, 8, 6 and 7 and ends at 6.
    std::size_t high = starts.size();
    while (low < high) {
      // Rounded up so that the loop ends: with low 3 and high 4 it tries 4. Rounding down would
      // try 3 and, if that fits, set low to 3 again for ever.
      const std::size_t middle = (low + high + 1) / 2;
      if (shortened(middle).lines().size() <= max_lines) {
        low = middle;
      } else {
        high = middle - 1;
      }
    }
    // When low is 0, not even one character fits beside the rest of the explanation, so the text
    // loses its end like any other.
    if (low > 0) return {shortened(low), true};
  }
  full.limit_lines(measure, max_lines);
  return {std::move(full), true};
}

std::optional<DrawnButton> DrawnScreen::button(ScreenButton which) const {
  for (const DrawnButton& drawn : buttons) {
    if (drawn.which == which) return drawn;
  }
  return std::nullopt;
}

PanelFrame InstallerScreen::panel_frame() { return PanelFrame{PANEL.u32(), PANEL_MARGIN}; }

FooterLayout InstallerScreen::footer_layout(const InstallStage& stage, const Rect& content) {
  // In a content area lower than the minimum, the footer keeps its place and runs past the bottom
  // edge instead of moving up into the text.
  const float height = std::max(content.max.y - content.min.y, MIN_CONTENT_SIZE.y);
  // The footer hangs from the bottom edge: space, separator, space, then its content.
  FooterLayout layout;
  // y grows downward, so each subtraction moves up: the separator lies nearest the edge and the
  // buttons stand above it. With a bottom edge at 500 and a separator one point high,
  // separator_top is 491.
  layout.separator_top = content.min.y + height - BELOW_SEPARATOR - SEPARATOR_HEIGHT;
  layout.bottom = layout.separator_top - ITEM_SPACING.y - ABOVE_SEPARATOR;
  // The buttons stand on the content's bottom edge, left to right from its left edge.
  float left = content.min.x;
  for (ScreenButton button : buttons_shown(stage)) {
    const ButtonSize size = row_of(button).size;
    // The top is worked out from the shared bottom edge, so buttons of different heights still
    // stand on one line.
    const ImVec2 min(left, layout.bottom - size.height);
    layout.buttons.push_back(
        DrawnButton{button, min, ImVec2(min.x + size.width, min.y + size.height)});
    left += size.width + ITEM_SPACING.x;
  }
  return layout;
}

// The pointer leads into this layout's own buttons, so it must not outlive the layout or a change
// to that vector. It is null when the stage does not show the button.
const FooterButton* ScreenLayout::button(ScreenButton which) const {
  for (const FooterButton& laid : buttons) {
    if (laid.box.which == which) return &laid;
  }
  return nullptr;
}

ScreenLayout InstallerScreen::layout(const InstallStage& stage, std::uint64_t attempt,
                                     const TextMeasure& measure, const ScreenPlace& place,
                                     std::optional<ScreenButton> focused) {
  ScreenLayout laid;
  laid.stage = stage.index();
  laid.attempt = attempt;
  laid.window_origin = place.window_origin;
  const ImVec2 origin = place.content.min;
  const float width = std::max(place.content.max.x - origin.x, MIN_CONTENT_SIZE.x);
  const float right = origin.x + width;
  const float spacing = ITEM_SPACING.y;
  // The top of the next block. Each block moves it down by its own height, the item spacing and
  // the gap named for that place.
  float y = origin.y;

  // Header: the logo, then the name over the tagline, centred on each other.
  const float column_left = origin.x + LOGO_SIZE + ITEM_SPACING.x + LOGO_TO_NAME;
  const float column_width = right - column_left;
  Label name(measure, PRODUCT_NAME, PRODUCT_NAME_TEXT_SIZE, column_width);
  Label tagline(measure, TAGLINE, SMALL_TEXT_SIZE, column_width);
  const float column_height = ABOVE_PRODUCT_NAME + name.height() + spacing + tagline.height();
  const float header_height = std::max(LOGO_SIZE, column_height);
  // Rounded so that the logo starts on a whole point: with y at 34 and a header 61 high, 34 + 3.5
  // becomes 38.
  laid.logo_min = ImVec2(origin.x, std::round(y + (header_height - LOGO_SIZE) * 0.5f));
  // A column 44 high beside the 54-point logo starts 5 points down, and the name another 5 below
  // that. A column taller than the logo starts at y, and the logo is centred against it instead.
  float column_y = y + (header_height - column_height) * 0.5f + ABOVE_PRODUCT_NAME;
  // Read before the label is moved into the layout, as are the title's and explanation's heights
  // and the counter's width further down.
  const float name_height = name.height();
  laid.product_name = placed(std::move(name), ImVec2(column_left, column_y), INK, PRODUCT_NAME);
  column_y += name_height + spacing;
  laid.tagline = placed(std::move(tagline), ImVec2(column_left, column_y), MUTED, TAGLINE);
  y += header_height + spacing + HEADER_TO_TITLE;

  const std::string title_text = stage_title(stage);
  Label title(measure, title_text, TITLE_TEXT_SIZE, width);
  const float title_height = title.height();
  laid.title = placed(std::move(title), ImVec2(origin.x, y), INK, title_text);
  y += title_height + spacing + TITLE_TO_EXPLANATION;

  // Worked out before the explanation is placed, because the explanation may only use the room
  // left above the footer.
  const FooterLayout footer = footer_layout(stage, place.content);
  float footer_height = 0.0f;
  std::optional<Label> hint;
  if (footer.buttons.empty()) {
    hint.emplace(measure, HINT, SMALL_TEXT_SIZE, width);
    footer_height = hint->height();
  }
  for (const DrawnButton& button : footer.buttons) {
    // The buttons share their bottom edge, so the tallest one decides where the footer begins.
    footer_height = std::max(footer_height, button.max.y - button.min.y);
  }
  const float footer_top = footer.bottom - footer_height;

  // What follows the explanation down to the last thing drawn above the footer.
  const std::optional<ProgressBarLook> bar = progress_bar_of(stage);
  const auto* download = std::get_if<stage::Downloading>(&stage);
  std::optional<Label> counter;
  if (download != nullptr) {
    // Built before it can be placed, since its height is part of the room the explanation has to
    // leave free.
    counter.emplace(measure, byte_counter_text(download->downloaded, download->total),
                    SMALL_TEXT_SIZE, width);
  }
  // Has to add up the same steps that y takes below the explanation further down. If a gap or a
  // new element changes there but not here, a long failure is fitted to the wrong room.
  float below_explanation = 0.0f;
  if (bar) {
    below_explanation = spacing + EXPLANATION_TO_BAR + BAR_HEIGHT;
    if (counter) below_explanation += spacing + BAR_TO_COUNTER + counter->height();
  } else {
    below_explanation = spacing;
  }

  // A long failure would run into the footer: it is shortened to the lines that fit.
  const float room = footer_top - below_explanation - y;
  const float line_height = measure.line_height(EXPLANATION_TEXT_SIZE);
  auto [explanation, shortened] = fitted_explanation(
      measure, stage, width,
      static_cast<std::size_t>(std::max(0.0f, std::floor(room / line_height))));
  const float explanation_height = explanation.height();
  // read whole, where the screen shortens a long failure
  laid.explanation =
      placed(std::move(explanation), ImVec2(origin.x, y), MUTED, stage_explanation(stage));
  const auto* failed = std::get_if<stage::Failed>(&stage);
  if (failed != nullptr) {
    const std::string first_line(failure_first_line(failed->message));
    if (shortened) laid.failure_tooltip.emplace(measure, first_line, SMALL_TEXT_SIZE, place.tooltip_width);
    // Set for every failure, shortened or not: the copy shortcut, the buttons' descriptions and
    // the announcement depend on it.
    laid.failure = first_line;
  }
  y += explanation_height + spacing + EXPLANATION_TO_BAR;

  if (bar) {
    laid.bar = ScreenLayout::Bar{ImVec2(origin.x, y), ImVec2(right, y + BAR_HEIGHT), *bar, {}};
    if (download != nullptr) {
      laid.bar->description = download_progress_description(download->downloaded, download->total);
    }
    y += BAR_HEIGHT + spacing + BAR_TO_COUNTER;
    if (counter) {
      const float counter_left = right - counter->width();
      // Nothing to read is given, since tree_of() makes no node for the counter; the bar's
      // description covers the download instead.
      laid.counter = placed(std::move(*counter), ImVec2(counter_left, y), MUTED, {});
    }
  }

  laid.rule_left = origin.x;
  laid.rule_right = right;
  laid.separator_top = footer.separator_top;
  // footer_height is the hint's own height here, so starting at footer_top puts its lower edge
  // exactly on the footer's bottom.
  if (hint) laid.hint = placed(std::move(*hint), ImVec2(origin.x, footer_top), MUTED, HINT);

  // The footer's buttons, left to right, in focus order, each label centred on whole points.
  for (const DrawnButton& box : footer.buttons) {
    const std::string_view text = row_of(box.which).label;
    // FLT_MAX leaves the width open, so a button's label is not wrapped to fit its box.
    Label label(measure, text, BUTTON_TEXT_SIZE, FLT_MAX);
    const ImVec2 size = box.size();
    const ImVec2 at(std::round(box.min.x + (size.x - label.width()) * 0.5f),
                    std::round(box.min.y + (size.y - label.height()) * 0.5f));
    laid.buttons.push_back(FooterButton{box, placed(std::move(label), at, INK, text)});
    // Copied only when the button is in this footer, so a focus on a button the stage does not
    // show leaves laid.focused empty.
    if (focused == box.which) laid.focused = focused;
  }

  laid.urgent = failed != nullptr;
  // The dereference relies on laid.failure having been filled above under the same condition.
  laid.announcement = failed != nullptr ? *laid.failure : title_text;
  return laid;
}

// A text added to ScreenLayout and painted has to be listed here too, or its characters may be
// missing from the atlas.
bool note_glyphs(const ScreenLayout& layout, InterfaceFonts& fonts) {
  bool added = false;
  for (const PlacedText* text : {&layout.product_name, &layout.tagline, &layout.title,
                                 &layout.explanation}) {
    added |= note_label(text->label, fonts);
  }
  if (layout.failure_tooltip) added |= note_label(*layout.failure_tooltip, fonts);
  if (layout.counter) added |= note_label(layout.counter->label, fonts);
  if (layout.hint) added |= note_label(layout.hint->label, fonts);
  for (const FooterButton& button : layout.buttons) added |= note_label(button.label.label, fonts);
  return added;
}

std::vector<ScreenButton> InstallerScreen::paint(const ScreenLayout& layout, ImDrawList& painter,
                                                 const TextureHandle& logo,
                                                 FrameContext& context) {
  const InterfaceFonts& fonts = context.fonts();
  auto draw_text = [&](const PlacedText& text) {
    text.label.draw(painter, fonts, text.at, text.colour);
  };
  logo.draw(painter, layout.logo_min,
            ImVec2(layout.logo_min.x + LOGO_SIZE, layout.logo_min.y + LOGO_SIZE));
  draw_text(layout.product_name);
  draw_text(layout.tagline);
  draw_text(layout.title);
  const PlacedText& explanation = layout.explanation;
  draw_text(explanation);
  // The pointer has to be over this window as well as inside the label's box, so the tooltip stays
  // away when another window lies over the text.
  if (layout.failure_tooltip && ImGui::IsWindowHovered() &&
      ImGui::IsMouseHoveringRect(explanation.at,
                                 ImVec2(explanation.at.x + explanation.label.width(),
                                        explanation.at.y + explanation.label.height()))) {
    // what the shortening cut, readable in full; still only the first line
    draw_text_tooltip(context, *layout.failure_tooltip);
  }
  if (layout.bar) {
    draw_progress_bar(context, painter, layout.bar->min, layout.bar->max, layout.bar->look);
  }
  if (layout.counter) draw_text(*layout.counter);
  draw_separator(painter, layout.rule_left, layout.rule_right, layout.separator_top);
  if (layout.hint) draw_text(*layout.hint);

  std::vector<ScreenButton> clicked;
  for (const FooterButton& button : layout.buttons) {
    const ButtonRow& row = row_of(button.box.which);
    // Draws the button and reports its click in one call, so it has to run for every button in
    // every frame. The toolkit id is what links the button to the focus that draw() reads and
    // sets.
    if (draw_button(context, painter, toolkit_id_of(row.button), button.box.min, button.box.size(),
                    button.label.label, button.label.at, row.look)) {
      clicked.push_back(button.box.which);
    }
  }
  return clicked;
}

AccessibleTree tree_of(const ScreenLayout& layout) {
  AccessibleTree tree;
  std::vector<AccessibleNode>& nodes = tree.nodes;
  nodes.push_back(node(layout, NodeId::Logo, std::string(PRODUCT_NAME), layout.logo_min,
                       ImVec2(LOGO_SIZE, LOGO_SIZE)));
  nodes.push_back(text_node(layout, NodeId::ProductName, layout.product_name));
  nodes.push_back(text_node(layout, NodeId::Tagline, layout.tagline));
  nodes.push_back(text_node(layout, NodeId::StageTitle, layout.title));
  nodes.push_back(text_node(layout, NodeId::StageExplanation, layout.explanation));
  if (const auto& bar = layout.bar) {
    // named after what is under way: the stage's title, as drawn above it
    AccessibleNode& bar_node = nodes.emplace_back(
        node(layout, NodeId::ProgressBar, layout.title.read, bar->min,
             ImVec2(bar->max.x - bar->min.x, bar->max.y - bar->min.y)));
    // The fraction is held within 0 and 1 before scaling, so 1.2 is reported as PROGRESS_MAXIMUM
    // and not beyond it.
    bar_node.value =
        static_cast<double>(std::clamp(bar->look.fraction, 0.0f, 1.0f)) * PROGRESS_MAXIMUM;
    bar_node.busy = bar->look.busy;
    bar_node.description = bar->description;
  }
  if (layout.hint) nodes.push_back(text_node(layout, NodeId::Hint, *layout.hint));
  for (const FooterButton& button : layout.buttons) {
    const ButtonRow& row = row_of(button.box.which);
    // The reference is good only until the vector grows again, so the node is completed before the
    // next one is added.
    AccessibleNode& button_node = nodes.emplace_back(node(
        layout, node_of(row.button), std::string(row.label), button.box.min, button.box.size()));
    button_node.focusable = true;
    button_node.focused = layout.focused == button.box.which;
    button_node.pressable = true;
    // That the installation stopped and why, read with each button: a screen reader that missed
    // the announcement (or ignores announcements) still says both when the focus lands here.
    if (layout.failure) button_node.description = layout.title.read + "：" + *layout.failure;
  }
  tree.stage = layout.stage;
  tree.attempt = layout.attempt;
  tree.urgent = layout.urgent;
  tree.announcement = layout.announcement;
  return tree;
}

DrawnScreen InstallerScreen::draw(CentralPanel& panel, const InstallStage& stage,
                                  std::uint64_t attempt, const TextureHandle& logo,
                                  FrameContext& context) {
  const std::vector<ScreenButton> shown = buttons_shown(stage);
  auto is_shown = [&shown](std::optional<ScreenButton> button) {
    return button && std::find(shown.begin(), shown.end(), *button) != shown.end();
  };
  // The focus as the last frame left it (the toolkit's own arrow keys may have moved it since),
  // then where this frame's keys and assistive technology's requests move it. They act before
  // the buttons are painted, so that a moved focus shows in this frame.
  std::optional<ScreenButton> focused;
  for (ScreenButton button : shown) {
    if (has_visible_focus(context, toolkit_id_of(button))) focused = button;
  }
  const KeyResponse keys = respond_to_keys(shown, std::holds_alternative<stage::Failed>(stage),
                                           focused, read_key_presses(context));
  // Assistive technology's requests act like keys; the shell lets through only those for
  // buttons this footer shows.
  std::optional<ScreenButton> assisted_press;
  std::optional<ScreenButton> assisted_focus;
  // If several requests of one kind arrive in a frame, the last one wins.
  for (const ScreenRequest& request : context.accessibility_requests()) {
    if (request.kind == AccessibilityRequest::Kind::Press) {
      assisted_press = request.button;
    } else {
      assisted_focus = request.button;
    }
  }
  // A focus move by key goes before one asked for by assistive technology in the same frame.
  std::optional<ScreenButton> moved = keys.focus ? keys.focus : assisted_focus;
  // laid.button(*moved) is dereferenced below without a check. This line makes that valid, because
  // the layout's buttons come from the same buttons_shown(stage) list.
  if (!is_shown(moved)) moved.reset();

  const ImGuiViewport& viewport = *ImGui::GetMainViewport();
  const ScreenPlace place{viewport.Pos, panel.content(),
                          tooltip_text_width(ImGui::GetStyle(), viewport.Size.x)};
  const ScreenLayout laid = layout(stage, attempt, context.fonts(), place, moved ? moved : focused);
  // The result can be ignored, since note_text() itself marks the fonts as needing a rebuild.
  note_glyphs(laid, context.fonts());

  if (keys.close) context.request_close();
  // Copies the failure's whole first line even when the screen shows it shortened. In other stages
  // the shortcut does nothing.
  if (keys.copy && laid.failure) ImGui::SetClipboardText(laid.failure->c_str());
  if (moved) {
    const DrawnButton& box = laid.button(*moved)->box;
    give_keyboard_focus(context, toolkit_id_of(*moved), box.min, box.size());
  }
  const std::vector<ScreenButton> clicked = paint(laid, panel.painter(), logo, context);

  DrawnScreen drawn;
  for (const FooterButton& button : laid.buttons) {
    const ScreenButton which = button.box.which;
    drawn.buttons.push_back(button.box);
    // A click, a key and an assistive press on the same button in one frame count as one press. A
    // press for a button that is not laid out matches nothing here.
    const bool pressed = std::find(clicked.begin(), clicked.end(), which) != clicked.end() ||
                         keys.press == which || assisted_press == which;
    if (!pressed) continue;
    switch (row_of(which).press) {
      case PressAction::Retry:
        drawn.retry_requested = true;  // the frame update starts the new attempt
        break;
      case PressAction::Close:
        context.request_close();
        break;
    }
  }
  drawn.tree = tree_of(laid);
  return drawn;
}

}  // namespace velmarion::screen
