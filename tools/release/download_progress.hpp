// How the check shows a download under way: a bar redrawn in place on a terminal, plain lines
// now and then otherwise. Fed with the installer's own Downloading events.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace velmarion::release_tool {

using ProgressClock = std::chrono::steady_clock;

// "1.5 MiB": bytes in binary units with one decimal ("512 B" below one KiB).
std::string binary_size_text(std::uint64_t bytes);

// "2.0 MiB of 4.0 MiB (50 %), 1.3 MiB/s, 0:02 left"; at the end "… (100 %), 1.3 MiB/s, done in
// 0:03". Rate and time left read "--" while too little time has passed to tell.
std::string progress_figures(std::uint64_t downloaded, std::uint64_t total,
                             std::chrono::milliseconds elapsed);

// The figures behind a bar, "[#####     ] 2.0 MiB of …", in at most `columns` - 1 characters
// (the last column is left free, so a terminal never wraps the line being redrawn).
std::string progress_bar(std::uint64_t downloaded, std::uint64_t total,
                         std::chrono::milliseconds elapsed, int columns);

class DownloadProgress {
 public:
  enum class Style { Bar, Lines };

  // Writes to `out` ("download: " lines, or a bar `columns` wide that is redrawn in place).
  DownloadProgress(std::FILE* out, Style style, int columns);

  // A Downloading event: `downloaded` of `total` bytes, seen at `now`.
  void update(std::uint64_t downloaded, std::uint64_t total, ProgressClock::time_point now);
  // No event for a while: a bar shows the rate and the time left as they change.
  void tick(ProgressClock::time_point now);
  // The transfer is over (done, or stopped early): a bar's line is ended.
  void end(ProgressClock::time_point now);

 private:
  void draw(ProgressClock::time_point now);
  std::chrono::milliseconds elapsed(ProgressClock::time_point now) const;

  std::FILE* out_;
  Style style_;
  int columns_;
  std::optional<ProgressClock::time_point> started_;
  std::optional<ProgressClock::time_point> completed_;
  std::optional<ProgressClock::time_point> last_drawn_;
  std::uint64_t downloaded_ = 0;
  std::uint64_t drawn_ = 0;  // the byte count of the last drawing
  std::uint64_t total_ = 0;
  bool ended_ = false;
};

// Bar on a terminal that can redraw a line, plain lines otherwise; the terminal's width.
DownloadProgress::Style progress_style_of(int fd);
int terminal_columns(int fd);

}  // namespace velmarion::release_tool
