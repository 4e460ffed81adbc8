// What a test does to a window on a virtual display (see xvfb.hpp) through the display's helper
// programs: find it, look at it, type and click into it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "screen/theme.hpp"
#include "shell/icon.hpp"

namespace velmarion::testing {

// Runs `program` (an absolute path) on the display `display` (its DISPLAY value) and returns its
// standard output; "" when it fails or has not ended within `limit`.
std::string run_on_display(const std::string& display, const std::string& program,
                           const std::vector<std::string>& arguments,
                           std::chrono::milliseconds limit = std::chrono::seconds(60));

// The id of the installer's window on `display` once it is there; "" when `limit` passes or
// `gone()` (if given) holds first.
std::string find_installer_window(const std::string& display, std::chrono::milliseconds limit,
                                  const std::function<bool()>& gone = {});

// The window's picture, also kept in `file` for a person to look at; nothing unless it has the
// installer window's size.
std::optional<IconImage> screenshot(const std::string& display, const std::string& window,
                                    const std::filesystem::path& file);

struct Pixel {
  int r = 0, g = 0, b = 0;
};
Pixel pixel_at(const IconImage& image, int x, int y);
// Whether `pixel` is the theme colour `colour`, each channel within `tolerance`.
bool same(Pixel pixel, screen::Rgb colour, int tolerance = 0);
// "(r,g,b)", for a failure message.
std::string describe(Pixel pixel);

// Gives the window the keyboard focus (there is no window manager to do it) and presses `keys`
// as a user would, in xdotool's names ("Tab", "ctrl+w"). False when the tool failed.
bool press_keys(const std::string& display, const std::string& window,
                const std::vector<std::string>& keys);

// Presses and releases the first mouse button at `x`, `y` of the window, as a user would.
bool click(const std::string& display, const std::string& window, int x, int y);

}  // namespace velmarion::testing
