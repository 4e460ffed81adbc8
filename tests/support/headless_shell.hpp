// A window shell without a window: a Dear ImGui context of 520 × 360 points driven frame by
// frame, with textures kept in memory, for tests of the application and the screen.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include "shell/window.hpp"

namespace velmarion::testing {

class MemoryTextureStore final : public screen::TextureStore {
 public:
  struct Texture {
    std::string name;
    screen::ColorImage image;
  };
  ImTextureID create(std::string_view name, const screen::ColorImage& image) override;
  void release(ImTextureID id) override;
  ImDrawCallback premultiplied_blending() const override { return nullptr; }

  const std::map<ImTextureID, Texture>& live() const { return live_; }
  int released() const { return released_; }

 private:
  std::map<ImTextureID, Texture> live_;
  std::uintptr_t next_id_ = 1;
  int released_ = 0;
};

// The toolkit's Mac behaviours (Command for shortcuts) as the platform has them by default: on
// under macOS, and here when MAC_BEHAVIOURS_VARIABLE is "1" (the Mac-shaped test run,
// scripts/test-mac-shaped). A shell starts with them so; a test that means one of them sets it.
inline constexpr const char* MAC_BEHAVIOURS_VARIABLE = "VELMARION_TEST_MAC_BEHAVIOURS";
bool platform_mac_behaviours();

class HeadlessShell {
 public:
  explicit HeadlessShell(ImVec2 display_size = ImVec2(520, 360));
  HeadlessShell(const HeadlessShell&) = delete;
  HeadlessShell& operator=(const HeadlessShell&) = delete;
  ~HeadlessShell();

  screen::FrameContext& context() { return *context_; }
  MemoryTextureStore& textures() { return textures_; }
  ImGuiIO& io();

  // One frame as the window runs it: the atlas rebuilt if needed, then `body` between
  // NewFrame and Render. Returns whether the frame drew every character it needed (a frame
  // that did not would not be shown by the window).
  bool frame(const std::function<void()>& body);
  bool frame(screen::FrameApp& app) {
    return frame([&] { app.update(*context_); });
  }

  // What assistive technology asks of the next frame (the window lets these through to it).
  void request_in_next_frame(std::vector<screen::ScreenRequest> requests) {
    requests_ = std::move(requests);
  }

  // Pointer input for the next frame.
  void move_pointer(ImVec2 at);
  void set_button(bool down);
  // Keyboard input. A key is an index into the toolkit's key state: io().KeyMap[ImGuiKey_…]
  // for the keys the toolkit names, context().letter_key(letter) for the letters.
  struct Modifiers {
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool super = false;  // Command on a Mac
  };
  void set_modifiers(const Modifiers& modifiers);
  // A key press over two frames, with the modifiers held: the key goes down (the frame in which
  // the toolkit reports it), then up.
  void press_key(int key, const Modifiers& modifiers, const std::function<void()>& body);

  // A click at `at` over three frames: the pointer arrives, the button goes down, it goes up
  // (the frame in which the toolkit reports the click).
  void click(ImVec2 at, const std::function<void()>& body);

 private:
  ImGuiContext* imgui_;
  MemoryTextureStore textures_;
  std::unique_ptr<screen::FrameContext> context_;
  std::vector<screen::ScreenRequest> requests_;
};

}  // namespace velmarion::testing
