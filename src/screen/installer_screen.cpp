#include "screen/installer_screen.hpp"

#include <algorithm>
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
constexpr float ABOVE_PRODUCT_NAME = 5.0f;
constexpr float HEADER_TO_TITLE = 30.0f;
constexpr float TITLE_TO_EXPLANATION = 10.0f;
constexpr float EXPLANATION_TO_BAR = 22.0f;
constexpr float BAR_HEIGHT = 8.0f;
constexpr float BAR_TO_COUNTER = 10.0f;
constexpr float BELOW_SEPARATOR = 8.0f;
constexpr float ABOVE_SEPARATOR = 12.0f;
const ImVec2 ACCENT_BUTTON_SIZE{110.0f, 36.0f};
const ImVec2 QUIT_BUTTON_SIZE{76.0f, 36.0f};

struct FooterButton {
  ScreenButton which;
  const char* id;
  std::string_view label;
  ImVec2 at;
  ImVec2 size;
  ButtonKind kind;
};

KeyPresses read_key_presses(const FrameContext& context) {
  const ImGuiIO& io = ImGui::GetIO();
  auto pressed = [](ImGuiKey key, bool repeat) {
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), repeat);
  };
  KeyPresses keys;
  keys.tab = pressed(ImGuiKey_Tab, true);
  keys.shift = io.KeyShift;
  keys.confirm = pressed(ImGuiKey_Enter, false) || pressed(ImGuiKey_KeyPadEnter, false);
  keys.cancel = pressed(ImGuiKey_Escape, false);
  keys.close = context.command_shortcut('W');
  keys.copy = context.command_shortcut('C');
  return keys;
}

// A node at [min, min + size] in screen points, placed in window points.
AccessibleNode node(NodeId id, std::string name, ImVec2 min, ImVec2 size) {
  const ImVec2 window = ImGui::GetMainViewport()->Pos;
  AccessibleNode made;
  made.id = id;
  made.role = role_of(id);
  made.name = std::move(name);
  made.bounds = Bounds{min.x - window.x, min.y - window.y, size.x, size.y};
  return made;
}

AccessibleNode label_node(NodeId id, std::string name, const Label& label, ImVec2 at) {
  return node(id, std::move(name), at, ImVec2(label.width(), label.height()));
}

}  // namespace

FittedExplanation fitted_explanation(InterfaceFonts& fonts, const InstallStage& stage,
                                     float width, std::size_t max_lines) {
  max_lines = std::max<std::size_t>(max_lines, 1);
  Label full(fonts, stage_explanation(stage), EXPLANATION_TEXT_SIZE, width);
  if (full.lines().size() <= max_lines) return {std::move(full), false};

  if (const auto* failed = std::get_if<stage::Failed>(&stage)) {
    const std::string_view line = failure_first_line(failed->message);
    const std::vector<std::size_t> starts = utf8_character_starts(line);
    // The line's first `count` characters and "…" in place of the message.
    auto shortened = [&](std::size_t count) {
      const std::string kept(line.substr(0, count < starts.size() ? starts[count] : line.size()));
      return Label(fonts, stage_explanation(stage::Failed{kept + "…"}), EXPLANATION_TEXT_SIZE,
                   width);
    };
    // The most characters that fit, found by halving: more text never takes fewer lines.
    std::size_t low = 0;
    std::size_t high = starts.size();
    while (low < high) {
      const std::size_t middle = (low + high + 1) / 2;
      if (shortened(middle).lines().size() <= max_lines) {
        low = middle;
      } else {
        high = middle - 1;
      }
    }
    if (low > 0) return {shortened(low), true};
  }
  full.limit_lines(max_lines);
  return {std::move(full), true};
}

std::optional<DrawnButton> DrawnScreen::button(ScreenButton which) const {
  for (const DrawnButton& drawn : buttons) {
    if (drawn.which == which) return drawn;
  }
  return std::nullopt;
}

PanelFrame InstallerScreen::panel_frame() { return PanelFrame{PANEL.u32(), PANEL_MARGIN}; }

ImVec2 InstallerScreen::content_min() { return PANEL_MARGIN; }

ImVec2 InstallerScreen::content_max(ImVec2 window_size) {
  return ImVec2(window_size.x - PANEL_MARGIN.x, window_size.y - PANEL_MARGIN.y);
}

FooterLayout InstallerScreen::footer_layout(const InstallStage& stage, ImVec2 content_min,
                                            ImVec2 content_max) {
  const float height = std::max(content_max.y - content_min.y, MIN_CONTENT_SIZE.y);
  // The footer hangs from the bottom edge: space, separator, space, then its content.
  FooterLayout layout;
  layout.separator_top = content_min.y + height - BELOW_SEPARATOR - SEPARATOR_HEIGHT;
  layout.bottom = layout.separator_top - ITEM_SPACING.y - ABOVE_SEPARATOR;
  const float accent_top = layout.bottom - ACCENT_BUTTON_SIZE.y;
  auto box = [](ScreenButton which, ImVec2 at, ImVec2 size) {
    return DrawnButton{which, at, ImVec2(at.x + size.x, at.y + size.y)};
  };
  for (ScreenButton button : buttons_of(footer_of(stage))) {
    switch (button) {
      case ScreenButton::Finish:
      case ScreenButton::Retry:
        layout.buttons.push_back(box(button, ImVec2(content_min.x, accent_top), ACCENT_BUTTON_SIZE));
        break;
      case ScreenButton::Quit:
        layout.buttons.push_back(box(button,
                                     ImVec2(content_min.x + ACCENT_BUTTON_SIZE.x + ITEM_SPACING.x,
                                            layout.bottom - QUIT_BUTTON_SIZE.y),
                                     QUIT_BUTTON_SIZE));
        break;
    }
  }
  return layout;
}

DrawnScreen InstallerScreen::draw(CentralPanel& panel, const InstallStage& stage,
                                  const TextureHandle& logo, FrameContext& context) {
  ImDrawList& painter = panel.painter();
  InterfaceFonts& fonts = context.fonts();
  const ImVec2 origin = panel.content_min();
  const float width = std::max(panel.content_max().x - origin.x, MIN_CONTENT_SIZE.x);
  const float right = origin.x + width;
  const float spacing = ITEM_SPACING.y;
  float y = origin.y;

  // Header: the logo, then the name over the tagline, centred on each other.
  const float column_left = origin.x + LOGO_SIZE + ITEM_SPACING.x + LOGO_TO_NAME;
  const float column_width = right - column_left;
  const Label name(fonts, std::string(PRODUCT_NAME), PRODUCT_NAME_TEXT_SIZE, column_width);
  const Label tagline(fonts, std::string(TAGLINE), SMALL_TEXT_SIZE, column_width);
  // What is drawn goes into the tree too, from the same texts and places.
  DrawnScreen drawn;
  std::vector<AccessibleNode>& nodes = drawn.tree.nodes;
  const float column_height = ABOVE_PRODUCT_NAME + name.height() + spacing + tagline.height();
  const float header_height = std::max(LOGO_SIZE, column_height);
  const float logo_top = std::round(y + (header_height - LOGO_SIZE) * 0.5f);
  logo.draw(painter, ImVec2(origin.x, logo_top), ImVec2(origin.x + LOGO_SIZE, logo_top + LOGO_SIZE));
  nodes.push_back(node(NodeId::Logo, std::string(PRODUCT_NAME),
                       ImVec2(origin.x, logo_top), ImVec2(LOGO_SIZE, LOGO_SIZE)));
  float column_y = y + (header_height - column_height) * 0.5f + ABOVE_PRODUCT_NAME;
  name.draw(painter, ImVec2(column_left, column_y), INK);
  nodes.push_back(label_node(NodeId::ProductName, std::string(PRODUCT_NAME), name,
                             ImVec2(column_left, column_y)));
  column_y += name.height() + spacing;
  tagline.draw(painter, ImVec2(column_left, column_y), MUTED);
  nodes.push_back(
      label_node(NodeId::Tagline, std::string(TAGLINE), tagline, ImVec2(column_left, column_y)));
  y += header_height + spacing + HEADER_TO_TITLE;

  std::string title_text = stage_title(stage);
  const Label title(fonts, title_text, TITLE_TEXT_SIZE, width);
  title.draw(painter, ImVec2(origin.x, y), INK);
  nodes.push_back(label_node(NodeId::StageTitle, title_text, title, ImVec2(origin.x, y)));
  y += title.height() + spacing + TITLE_TO_EXPLANATION;

  const FooterLayout layout = footer_layout(stage, origin, panel.content_max());
  const float separator_top = layout.separator_top;
  const float footer_bottom = layout.bottom;
  const FooterContent footer = footer_of(stage);
  const Label hint(fonts, std::string(HINT), SMALL_TEXT_SIZE, width);
  const float footer_top =
      footer_bottom - (footer == FooterContent::Hint ? hint.height() : ACCENT_BUTTON_SIZE.y);

  // What follows the explanation down to the last thing drawn above the footer.
  const auto bar = progress_bar_of(stage);
  const auto* download = std::get_if<stage::Downloading>(&stage);
  std::optional<Label> counter;
  if (download != nullptr) {
    counter.emplace(fonts, byte_counter_text(download->downloaded, download->total),
                    SMALL_TEXT_SIZE, width);
  }
  float below_explanation = 0.0f;
  if (bar) {
    below_explanation = spacing + EXPLANATION_TO_BAR + BAR_HEIGHT;
    if (counter) below_explanation += spacing + BAR_TO_COUNTER + counter->height();
  } else {
    below_explanation = spacing;
  }

  // A long failure would run into the footer: it is shortened to the lines that fit.
  const float room = footer_top - below_explanation - y;
  const float line_height = fonts.at(EXPLANATION_TEXT_SIZE).line_height;
  const auto [explanation, shortened] = fitted_explanation(
      fonts, stage, width, static_cast<std::size_t>(std::max(0.0f, std::floor(room / line_height))));
  const ImVec2 explanation_at(origin.x, y);
  explanation.draw(painter, explanation_at, MUTED);
  // read whole, where the screen shortens a long failure
  nodes.push_back(label_node(NodeId::StageExplanation, stage_explanation(stage), explanation,
                             explanation_at));
  const auto* failed = std::get_if<stage::Failed>(&stage);
  if (failed != nullptr && shortened && ImGui::IsWindowHovered() &&
      ImGui::IsMouseHoveringRect(explanation_at,
                                 ImVec2(explanation_at.x + explanation.width(),
                                        explanation_at.y + explanation.height()))) {
    // what the shortening cut, readable in full; still only the first line
    draw_text_tooltip(context, failure_first_line(failed->message));
  }
  y += explanation.height() + spacing + EXPLANATION_TO_BAR;

  if (bar) {
    draw_progress_bar(context, painter, ImVec2(origin.x, y), ImVec2(right, y + BAR_HEIGHT), *bar);
    AccessibleNode& bar_node = nodes.emplace_back(
        node(NodeId::ProgressBar, {}, ImVec2(origin.x, y), ImVec2(width, BAR_HEIGHT)));
    bar_node.value = static_cast<double>(std::clamp(bar->fraction, 0.0f, 1.0f)) * PROGRESS_MAXIMUM;
    bar_node.busy = bar->busy;
    if (download != nullptr) {
      bar_node.description = download_progress_description(download->downloaded, download->total);
    }
    y += BAR_HEIGHT + spacing + BAR_TO_COUNTER;
    if (counter) counter->draw(painter, ImVec2(right - counter->width(), y), MUTED);
  }

  draw_separator(painter, origin.x, right, separator_top);
  if (footer == FooterContent::Hint) {
    hint.draw(painter, ImVec2(origin.x, footer_top), MUTED);
    nodes.push_back(label_node(NodeId::Hint, std::string(HINT), hint, ImVec2(origin.x, footer_top)));
  }

  // The footer's buttons, left to right, in focus order.
  std::vector<FooterButton> buttons;
  for (const DrawnButton& box : layout.buttons) {
    const ImVec2 size(box.max.x - box.min.x, box.max.y - box.min.y);
    switch (box.which) {
      case ScreenButton::Finish:
        buttons.push_back({box.which, "finish", FINISH_LABEL, box.min, size, ButtonKind::Accent});
        break;
      case ScreenButton::Retry:
        buttons.push_back({box.which, "retry", RETRY_LABEL, box.min, size, ButtonKind::Accent});
        break;
      case ScreenButton::Quit:
        buttons.push_back({box.which, "quit", QUIT_LABEL, box.min, size, ButtonKind::Themed});
        break;
    }
  }

  // The keys act before the buttons are drawn, so that a moved focus shows in this frame.
  std::optional<ScreenButton> focused;
  for (const FooterButton& button : buttons) {
    if (has_visible_focus(context, button.id)) focused = button.which;
  }
  const KeyResponse keys = respond_to_keys(footer, focused, read_key_presses(context));
  // Assistive technology's requests act like keys; the shell lets through only those for
  // buttons this footer shows.
  std::optional<ScreenButton> assisted_press;
  std::optional<ScreenButton> assisted_focus;
  for (const ScreenRequest& request : context.accessibility_requests()) {
    if (request.kind == AccessibilityRequest::Kind::Press) {
      assisted_press = request.button;
    } else {
      assisted_focus = request.button;
    }
  }
  if (keys.close) context.request_close();
  if (keys.copy) {
    const std::string line(failure_first_line(std::get<stage::Failed>(stage).message));
    ImGui::SetClipboardText(line.c_str());
  }
  for (const FooterButton& button : buttons) {
    if (keys.focus == button.which || (!keys.focus && assisted_focus == button.which)) {
      give_keyboard_focus(context, button.id, button.at, button.size);
    }
  }

  for (const FooterButton& button : buttons) {
    const bool clicked = draw_button(context, painter, button.id, button.at, button.size,
                                     button.label, button.kind) ||
                         keys.press == button.which || assisted_press == button.which;
    drawn.buttons.push_back({button.which, button.at,
                             ImVec2(button.at.x + button.size.x, button.at.y + button.size.y)});
    AccessibleNode& button_node = nodes.emplace_back(
        node(node_of(button.which), std::string(button.label), button.at, button.size));
    button_node.focusable = true;
    button_node.focused = has_visible_focus(context, button.id);
    button_node.pressable = true;
    if (button.which == ScreenButton::Retry) {
      drawn.retry_requested = clicked;
    } else if (clicked) {
      context.request_close();  // finish and quit
    }
  }
  drawn.tree.stage = stage.index();
  drawn.tree.urgent = failed != nullptr;
  drawn.tree.announcement = failed != nullptr ? std::string(failure_first_line(failed->message))
                                              : std::move(title_text);
  return drawn;
}

}  // namespace velmarion::screen
