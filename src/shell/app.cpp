#include "shell/app.hpp"

#include <imgui_internal.h>

#include <utility>

#include "screen/installer_screen.hpp"
#include "screen/texts.hpp"
#include "screen/theme.hpp"
#include "shell/fonts.hpp"
#include "shell/logo.hpp"

namespace velmarion {

WindowDescription installer_window_description() {
  WindowDescription description;
  description.title = std::string(WINDOW_TITLE_TEXT);
  description.width = description.min_width = description.max_width = WINDOW_WIDTH;
  description.height = description.min_height = description.max_height = WINDOW_HEIGHT;
  description.resizable = false;
  description.always_on_top = true;
  description.icon = load_embedded_icon();
  return description;
}

std::unique_ptr<InstallerApp> InstallerApp::create(screen::FrameContext& context,
                                                   Dependencies dependencies) {
  ImGuiStyle style = context.imgui().Style;
  screen::apply_screen_theme(style);
  context.imgui().Style = style;

  load_interface_fonts(context);
  // The screen's own texts are known now; only versions and failure messages can bring
  // characters later.
  for (std::string_view text : screen::fixed_screen_texts()) context.fonts().note_text(text);

  screen::TextureHandle logo = load_logo_texture(context);
  EventReceiver events = dependencies.start_worker();
  return std::make_unique<InstallerApp>(Token{}, std::move(dependencies), std::move(logo),
                                        std::move(events));
}

InstallerApp::InstallerApp(Token, Dependencies dependencies, screen::TextureHandle logo,
                           EventReceiver events)
    : dependencies_(std::move(dependencies)), logo_(std::move(logo)), events_(std::move(events)) {}

void InstallerApp::update(screen::FrameContext& context) {
  for (;;) {
    TryReceive received = events_.try_receive();
    auto* event = std::get_if<InstallerEvent>(&received);
    if (event == nullptr) break;  // empty, or the worker is gone: the stage stays
    if (std::holds_alternative<stage::Finished>(event->stage)) finished_at_ = dependencies_.now();
    stage_ = std::move(event->stage);
  }

  screen::DrawnScreen drawn;
  {
    screen::CentralPanel panel(screen::InstallerScreen::panel_frame());
    drawn = screen::InstallerScreen::draw(panel, stage_, attempt_, logo_, context);
  }
  context.report_accessible_tree(std::move(drawn.tree));

  if (drawn.retry_requested) {
    stage_ = stage::Preparing{};
    ++attempt_;
    EventReceiver next = dependencies_.start_worker();
    events_ = std::move(next);  // the old channel goes only after the new worker runs
    finished_at_.reset();
  } else if (finished_at_ && dependencies_.now() - *finished_at_ >= AUTO_CLOSE_DELAY) {
    context.request_close();
  }

  // a stage that may still change is looked at again at the redraw pace; a failure waits for input
  if (!std::holds_alternative<stage::Failed>(stage_)) {
    context.request_frame_after(screen::REDRAW_INTERVAL);
  }
}

}  // namespace velmarion
