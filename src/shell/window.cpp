#include "shell/window.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "shell/accessibility.hpp"
#include "shell/app_icon.hpp"
#include "shell/gl_texture_store.hpp"
#include "shell/opengl.hpp"
#include "shell/texts.hpp"

namespace velmarion {

namespace {

// ---- the loop -------------------------------------------------------------------------------

template <class F>
class Defer {
 public:
  explicit Defer(F action) : action_(std::move(action)) {}
  Defer(const Defer&) = delete;
  Defer& operator=(const Defer&) = delete;
  ~Defer() { action_(); }

 private:
  F action_;
};

InstallerError glfw_failure(std::string message) {
  const char* description = nullptr;
  glfwGetError(&description);
  if (description == nullptr) return InstallerError(std::move(message));
  return context(std::move(message), InstallerError(description));
}

// Dear ImGui reacts to a click only in the frame after the button went up, and to a hover in
// the frame after the pointer moved: after input the loop draws this many frames more.
constexpr int SETTLE_FRAMES = 2;

int glfw_letter_key(char letter) { return GLFW_KEY_A + (letter - 'A'); }

// The toolkit sees only whether a key is down when a frame starts, so a key that goes down and
// up again between two frames (a quick tap, or a frame that took long) would never be pressed
// for it. Such a tap is shown to the toolkit as held for one frame and released after it.
class KeyTaps {
 public:
  // A key event, before the toolkit's backend applies it.
  void on_key(int key, int action) {
    if (action == GLFW_PRESS) {
      went_down_.push_back(key);
    } else if (action == GLFW_RELEASE && contains(went_down_, key) && !contains(tapped_, key)) {
      tapped_.push_back(key);
    }
  }
  // Before a frame: the keys tapped since the last frame are down for it.
  void hold(ImGuiIO& io) {
    went_down_.clear();
    held_.swap(tapped_);
    tapped_.clear();
    set(io, true);
  }
  // After that frame: they are up for the next one.
  void release(ImGuiIO& io) {
    set(io, false);
    held_.clear();
  }

 private:
  static bool contains(const std::vector<int>& keys, int key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  }
  void set(ImGuiIO& io, bool down) {
    if (held_.empty()) return;
    for (int key : held_) {
      if (key >= 0 && key < IM_ARRAYSIZE(io.KeysDown)) io.KeysDown[key] = down;
    }
    // the modifiers as the backend derives them from the keys
    io.KeyCtrl = io.KeysDown[GLFW_KEY_LEFT_CONTROL] || io.KeysDown[GLFW_KEY_RIGHT_CONTROL];
    io.KeyShift = io.KeysDown[GLFW_KEY_LEFT_SHIFT] || io.KeysDown[GLFW_KEY_RIGHT_SHIFT];
    io.KeyAlt = io.KeysDown[GLFW_KEY_LEFT_ALT] || io.KeysDown[GLFW_KEY_RIGHT_ALT];
    io.KeySuper = io.KeysDown[GLFW_KEY_LEFT_SUPER] || io.KeysDown[GLFW_KEY_RIGHT_SUPER];
  }

  std::vector<int> went_down_;  // since the last frame
  std::vector<int> tapped_;     // went down and up again since the last frame
  std::vector<int> held_;       // held down for the current frame
};

// What the window-system callbacks tell the loop.
struct LoopSignals {
  bool input = false;    // the user did something: let the toolkit settle
  bool redraw = false;   // the window's picture was lost or resized
  KeyTaps keys;
};

LoopSignals& signals_of(GLFWwindow* window) {
  return *static_cast<LoopSignals*>(glfwGetWindowUserPointer(window));
}

// Installed before the toolkit's backend, which calls them after its own handlers.
void watch_window(GLFWwindow* window, LoopSignals& signals) {
  glfwSetWindowUserPointer(window, &signals);
  glfwSetCursorPosCallback(window, [](GLFWwindow* w, double, double) { signals_of(w).input = true; });
  glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int) { signals_of(w).input = true; });
  glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int, int, int) { signals_of(w).input = true; });
  glfwSetScrollCallback(window, [](GLFWwindow* w, double, double) { signals_of(w).input = true; });
  glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int, int action, int) {
    signals_of(w).input = true;
    signals_of(w).keys.on_key(key, action);
  });
  glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int) { signals_of(w).input = true; });
  glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int) { signals_of(w).input = true; });
  glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) { signals_of(w).redraw = true; });
  glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int, int) { signals_of(w).redraw = true; });
}

float framebuffer_scale(GLFWwindow* window) {
  int window_width = 0, window_height = 0, framebuffer_width = 0, framebuffer_height = 0;
  glfwGetWindowSize(window, &window_width, &window_height);
  glfwGetFramebufferSize(window, &framebuffer_width, &framebuffer_height);
  if (window_width <= 0 || framebuffer_width <= 0) return 1.0f;
  return static_cast<float>(framebuffer_width) / static_cast<float>(window_width);
}

WindowPlace place_of(GLFWwindow* window) {
  WindowPlace place;
  glfwGetWindowPos(window, &place.x, &place.y);
  glfwGetWindowSize(window, &place.width, &place.height);
  return place;
}

}  // namespace

Status run_window(std::string_view app_name, const WindowDescription& description,
                  const screen::AppFactory& factory) {
  if (glfwInit() != GLFW_TRUE) return fail(glfw_failure(std::string(WINDOW_SYSTEM_FAILED_TEXT)));
  Defer terminate([] { glfwTerminate(); });

  const std::string class_name(app_name);
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  // on dual-GPU Macs the integrated GPU, so that the installer does not wake the discrete one
  // (with NSSupportsAutomaticGraphicsSwitching in the bundle's Info.plist; ignored elsewhere)
  glfwWindowHint(GLFW_COCOA_GRAPHICS_SWITCHING, GLFW_TRUE);
  glfwWindowHint(GLFW_RESIZABLE, description.resizable ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_FLOATING, description.always_on_top ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);  // shown once it is fully set up
  glfwWindowHintString(GLFW_X11_CLASS_NAME, class_name.c_str());
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, class_name.c_str());
  GLFWwindow* window = glfwCreateWindow(description.width, description.height,
                                        description.title.c_str(), nullptr, nullptr);
  if (window == nullptr) return fail(glfw_failure(std::string(WINDOW_NOT_CREATED_TEXT)));
  Defer destroy_window([window] { glfwDestroyWindow(window); });

  glfwSetWindowSizeLimits(window, description.min_width, description.min_height,
                          description.max_width, description.max_height);
  if (description.icon) {
    GLFWimage icon{static_cast<int>(description.icon->width),
                   static_cast<int>(description.icon->height),
                   const_cast<unsigned char*>(description.icon->pixels.data())};
    glfwSetWindowIcon(window, 1, &icon);
    set_application_icon(*description.icon);  // the window icon call does nothing on macOS
  }
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);

  LoopSignals signals;
  watch_window(window, signals);

  IMGUI_CHECKVERSION();
  ImGuiContext* imgui = ImGui::CreateContext();
  Defer destroy_imgui([imgui] { ImGui::DestroyContext(imgui); });
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing of the window is kept between runs
  io.LogFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;

  if (!ImGui_ImplGlfw_InitForOpenGL(window, true)) {
    return fail(InstallerError(std::string(WINDOW_INPUT_FAILED_TEXT)));
  }
  Defer shutdown_glfw_backend([] { ImGui_ImplGlfw_Shutdown(); });
  if (!ImGui_ImplOpenGL3_Init("#version 150")) {
    return fail(InstallerError(std::string(RENDERER_FAILED_TEXT)));
  }
  Defer shutdown_gl_backend([] { ImGui_ImplOpenGL3_Shutdown(); });

  GlTextureStore textures;
  screen::FrameContext context(*imgui, textures, glfw_letter_key);
  std::unique_ptr<screen::FrameApp> app = factory(context);  // released first: it holds textures

  // Screen readers: only where one can listen; it goes before the window does.
  const std::unique_ptr<AccessibilityAdapter> accessibility =
      start_accessibility(window, class_name, description.title);
  screen::TreePublisher published;

  glfwShowWindow(window);

  using Clock = std::chrono::steady_clock;
  bool timed_frame = true;  // the first frame is due at once
  Clock::time_point next_frame = Clock::now();
  bool renderer_ready = false;
  int settle_frames = 0;
  while (glfwWindowShouldClose(window) == GLFW_FALSE) {
    if (settle_frames > 0 || signals.redraw) {
      glfwPollEvents();
    } else if (timed_frame) {
      const auto now = Clock::now();
      if (now < next_frame) {
        glfwWaitEventsTimeout(std::chrono::duration<double>(next_frame - now).count());
      } else {
        glfwPollEvents();
      }
    } else {
      glfwWaitEvents();
    }
    if (glfwWindowShouldClose(window) == GLFW_TRUE) break;
    if (signals.input) settle_frames = SETTLE_FRAMES + 1;  // this frame and the settling ones
    signals.input = signals.redraw = false;
    signals.keys.hold(io);
    if (settle_frames > 0) --settle_frames;

    // The atlas may change only between frames, and the GPU copy with it.
    screen::InterfaceFonts& fonts = context.fonts();
    fonts.set_pixel_scale(framebuffer_scale(window));
    if (fonts.needs_rebuild()) {
      fonts.rebuild(io);
      if (renderer_ready) {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
      }
    }
    if (!renderer_ready) {
      if (!ImGui_ImplOpenGL3_CreateDeviceObjects()) {
        return fail(InstallerError(std::string(RENDERER_FAILED_TEXT)));
      }
      renderer_ready = true;
    }

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    std::vector<screen::ScreenRequest> requests;
    if (accessibility) requests = published.admit(accessibility->take_requests());
    context.begin_frame(std::move(requests));
    app->update(context);
    ImGui::Render();
    signals.keys.release(io);
    if (context.close_requested()) break;
    if (fonts.needs_rebuild()) {
      // Drawn with characters the atlas lacks: do not show it, draw it again at once.
      signals.redraw = true;
      continue;
    }

    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);

    // what was shown, for assistive technology: only a changed tree is handed over
    std::optional<screen::AccessibleTree> tree = context.take_accessible_tree();
    if (accessibility && tree) {
      if (auto update = published.publish(std::move(*tree))) {
        accessibility->update(*update, place_of(window));
      }
    }

    const auto delay = context.next_frame_after();
    timed_frame = delay.has_value();
    if (timed_frame) next_frame = Clock::now() + *delay;
  }
  app.reset();
  return {};
}

}  // namespace velmarion
