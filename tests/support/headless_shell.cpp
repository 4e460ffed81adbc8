/*
 * Runs the screen code on a real ImGui context with simulated input and no graphics device. The
 * input setters only write into ImGuiIO, and nothing reacts until frame() runs. press_key() and
 * click() run frames themselves, so they call the given `body` two and three times.
 */
#include "support/headless_shell.hpp"

#include <cstdlib>
#include <string_view>
#include <utility>

#include <imgui_internal.h>

namespace velmarion::testing {

ImTextureID MemoryTextureStore::create(std::string_view name, const screen::ColorImage& image) {
  // Ids start at 1 and count up, so the null id is not handed out.
  auto id = reinterpret_cast<ImTextureID>(next_id_++);
  live_[id] = Texture{std::string(name), image};
  return id;
}

void MemoryTextureStore::release(ImTextureID id) {
  live_.erase(id);
  ++released_;
}

bool platform_mac_behaviours() {
#if defined(__APPLE__)
  return true;
#else
  const char* asked = std::getenv(MAC_BEHAVIOURS_VARIABLE);
  return asked != nullptr && std::string_view(asked) == "1";
#endif
}

HeadlessShell::HeadlessShell(ImVec2 display_size) : imgui_(ImGui::CreateContext()) {
  // CreateContext() does not replace a context that is already current, so this one is selected
  // before GetIO().
  ImGui::SetCurrentContext(imgui_);
  ImGuiIO& io = ImGui::GetIO();
  io.ConfigMacOSXBehaviors = platform_mac_behaviours();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = display_size;
  io.DeltaTime = 1.0f / 60.0f;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;  // as a backend maps them
  // the letters after the named keys, in the order of the alphabet
  context_ = std::make_unique<screen::FrameContext>(*imgui_, textures_, [](char letter) {
    // Letters take the slots after the named keys: 'A' is ImGuiKey_COUNT, 'C' is ImGuiKey_COUNT +
    // 2. Only capitals fit this.
    return static_cast<int>(ImGuiKey_COUNT) + (letter - 'A');
  });
}

HeadlessShell::~HeadlessShell() {
  // The frame context was built on the ImGui context, so it has to go first.
  context_.reset();
  ImGui::DestroyContext(imgui_);
}

ImGuiIO& HeadlessShell::io() { return imgui_->IO; }

bool HeadlessShell::frame(const std::function<void()>& body) {
  ImGui::SetCurrentContext(imgui_);
  screen::InterfaceFonts& fonts = context_->fonts();
  if (fonts.needs_rebuild()) fonts.rebuild(io());
  ImGui::NewFrame();
  // The exchange empties the queue, so a request reaches one frame only.
  context_->begin_frame(std::exchange(requests_, {}));
  body();
  ImGui::Render();
  // `body` may have asked for characters the atlas lacks; the result is then false and the next
  // frame rebuilds first.
  return !fonts.needs_rebuild();
}

void HeadlessShell::move_pointer(ImVec2 at) { io().MousePos = at; }

void HeadlessShell::set_button(bool down) { io().MouseDown[0] = down; }

void HeadlessShell::set_modifiers(const Modifiers& modifiers) {
  io().KeyCtrl = modifiers.control;
  io().KeyShift = modifiers.shift;
  io().KeyAlt = modifiers.alt;
  io().KeySuper = modifiers.super;
}

void HeadlessShell::press_key(int key, const Modifiers& modifiers,
                              const std::function<void()>& body) {
  set_modifiers(modifiers);
  io().KeysDown[key] = true;
  frame(body);
  io().KeysDown[key] = false;
  frame(body);
  set_modifiers({});
}

void HeadlessShell::click(ImVec2 at, const std::function<void()>& body) {
  move_pointer(at);
  // The button must be up for one frame, because the toolkit sees a press as a change between
  // frames.
  set_button(false);
  frame(body);  // the pointer arrives: hover
  set_button(true);
  frame(body);
  set_button(false);
  frame(body);
}

}  // namespace velmarion::testing
