/*
 * Carries an application's requests to the window shell and opens the single panel it draws in.
 * Requests are only recorded here; the shell reads them around each frame. A panel lives within
 * one frame, its constructor and destructor bracketing the drawing.
 */
#include "screen/frame_context.hpp"

#include <imgui_internal.h>

#include <utility>

namespace velmarion::screen {

FrameContext::FrameContext(ImGuiContext& imgui, TextureStore& textures, LetterKeyIndex letter_key)
    : imgui_(&imgui), textures_(&textures), letter_key_(letter_key) {}

bool FrameContext::command_shortcut(char letter) const {
  const ImGuiIO& io = imgui_->IO;
  // The other modifier must be up, so Control and Command held together trigger nothing.
  const bool command = io.ConfigMacOSXBehaviors ? io.KeySuper && !io.KeyCtrl
                                                : io.KeyCtrl && !io.KeySuper;
  // False turns off key repeat: holding the letter fires once.
  return command && ImGui::IsKeyPressed(letter_key(letter), false);
}

TextureHandle FrameContext::load_texture(std::string name, const ColorImage& image) {
  // The store gets the name before it is moved into the handle.
  ImTextureID id = textures_->create(name, image);
  return TextureHandle(*textures_, id, std::move(name), image.width, image.height);
}

void FrameContext::request_frame_after(std::chrono::milliseconds delay) {
  // With 80 ms pending, a request for 200 changes nothing and one for 50 replaces it.
  if (!next_frame_after_ || delay < *next_frame_after_) next_frame_after_ = delay;
}

Rect PanelFrame::content_area(ImVec2 origin, ImVec2 size) const {
  return Rect{ImVec2(origin.x + margin.x, origin.y + margin.y),
              ImVec2(origin.x + size.x - margin.x, origin.y + size.y - margin.y)};
}

CentralPanel::CentralPanel(const PanelFrame& frame) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  // These styles are read by Begin and popped right after it, so widgets inside the panel don't
  // inherit them; the pop count must match the three pushes.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, frame.margin);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, frame.fill);
  constexpr ImGuiWindowFlags flags =
      ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
      ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse;
  ImGui::Begin("##central-panel", nullptr, flags);
  // One panel has nothing to switch to: the toolkit's Control+Tab window list stays closed.
  ImGuiContext& g = *ImGui::GetCurrentContext();
  g.NavWindowingTarget = g.NavWindowingTargetAnim = nullptr;
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  content_ = frame.content_area(viewport->Pos, viewport->Size);
  painter_ = ImGui::GetWindowDrawList();
}

// Dear ImGui wants End for each Begin whatever Begin returned, so the panel must be destroyed
// before the frame ends.
CentralPanel::~CentralPanel() { ImGui::End(); }

}  // namespace velmarion::screen
