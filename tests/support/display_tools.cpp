/*
 * Drives and inspects the installer's window by starting command-line tools as child processes
 * with DISPLAY set to the test's display. A test gets the window id from find_installer_window()
 * and hands it to screenshot(), press_keys() or click(). The pixel helpers then work on the
 * picture in memory, without the display.
 */
#include "support/display_tools.hpp"

#include <cstdlib>
#include <thread>

#include "shell/app.hpp"
#include "support/files.hpp"
#include "support/spawned_process.hpp"

namespace velmarion::testing {

std::string run_on_display(const std::string& display, const std::string& program,
                           const std::vector<std::string>& arguments,
                           std::chrono::milliseconds limit) {
  ScratchDir scratch("velmarion-display-tool-");
  SpawnOptions options;
  options.arguments = arguments;
  options.environment = {{"DISPLAY", display}};
  // Output goes to a file, so a tool that prints much cannot block on a full pipe while this waits
  // for its end.
  options.standard_output = scratch.path() / "out";
  SpawnedProcess tool(program, options);
  const std::optional<ChildEnd> end = tool.wait_for_end(limit);
  // A timeout and a failure status look the same to the caller as a tool that printed nothing.
  if (!end || !end->exited_with(0)) return {};
  return read_file(scratch.path() / "out");
}

std::string find_installer_window(const std::string& display, std::chrono::milliseconds limit,
                                  const std::function<bool()>& gone) {
  const auto give_up_at = std::chrono::steady_clock::now() + limit;
  // The time and `gone` are checked only between searches; with a zero limit no search is made.
  while (std::chrono::steady_clock::now() < give_up_at && !(gone && gone())) {
    const std::string found =
        run_on_display(display, "/usr/bin/xdotool", {"search", "--name", "^Velmarion"});
    // Only the first line, one window id, is kept; without a newline find() gives npos and the
    // whole text stays.
    if (!found.empty()) return found.substr(0, found.find('\n'));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

std::optional<IconImage> screenshot(const std::string& display, const std::string& window,
                                    const std::filesystem::path& file) {
  run_on_display(display, "/usr/bin/import", {"-silent", "-window", window, "png:" + file.string()});
  auto image = decode_png_rgba(read_file(file));
  if (!image || image->width != static_cast<std::uint32_t>(WINDOW_WIDTH) ||
      image->height != static_cast<std::uint32_t>(WINDOW_HEIGHT)) {
    return std::nullopt;
  }
  return std::move(*image);
}

Pixel pixel_at(const IconImage& image, int x, int y) {
  // Four bytes a pixel, row by row: in a picture 520 wide, x 10, y 2 starts at (2 * 520 + 10) * 4
  // = 4200. `x` and `y` are not checked and must lie inside the picture.
  const std::size_t i =
      (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 4;
  return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]};
}

bool same(Pixel pixel, screen::Rgb colour, int tolerance) {
  return std::abs(pixel.r - colour.r) <= tolerance && std::abs(pixel.g - colour.g) <= tolerance &&
         std::abs(pixel.b - colour.b) <= tolerance;
}

std::string describe(Pixel pixel) {
  return "(" + std::to_string(pixel.r) + "," + std::to_string(pixel.g) + "," +
         std::to_string(pixel.b) + ")";
}

bool press_keys(const std::string& display, const std::string& window,
                const std::vector<std::string>& keys) {
  std::vector<std::string> arguments = {"windowfocus", "--sync", window, "key", "--delay", "100"};
  arguments.insert(arguments.end(), keys.begin(), keys.end());
  // the tool prints nothing: only its status tells
  SpawnOptions options;
  options.arguments = arguments;
  options.environment = {{"DISPLAY", display}};
  SpawnedProcess tool("/usr/bin/xdotool", options);
  const std::optional<ChildEnd> end = tool.wait_for_end(std::chrono::seconds(60));
  return end && end->exited_with(0);
}

bool click(const std::string& display, const std::string& window, int x, int y) {
  SpawnOptions options;
  // The pauses let the window handle the pointer's arrival and the press in turn before the
  // release comes.
  options.arguments = {"mousemove", "--window", window, std::to_string(x), std::to_string(y),
                       "sleep", "0.2", "mousedown", "1", "sleep", "0.2", "mouseup", "1"};
  options.environment = {{"DISPLAY", display}};
  SpawnedProcess tool("/usr/bin/xdotool", options);
  const std::optional<ChildEnd> end = tool.wait_for_end(std::chrono::seconds(60));
  return end && end->exited_with(0);
}

}  // namespace velmarion::testing
