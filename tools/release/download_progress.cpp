/*
 * Shows a download either as one bar rewritten in place or as separate log lines. update() records
 * the counts and decides whether a redraw is due, tick() refreshes a bar while no events arrive,
 * and end() closes the output; both kinds go through draw(), which notes the time and count that
 * later calls compare against. The current time is always passed in, so no clock is read here.
 * Nothing is locked, so calls on one object must not overlap.
 */
#include "download_progress.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include <sys/ioctl.h>
#include <unistd.h>

#include "release/pipeline.hpp"

namespace velmarion::release_tool {
namespace {

using std::chrono::milliseconds;

// A bar is redrawn at most this often for events, and this often while none arrive.
constexpr milliseconds BAR_INTERVAL{100};
constexpr milliseconds BAR_IDLE_INTERVAL{1000};
// Plain lines, for a log: one at the start, one at the end, and one this often between them.
constexpr milliseconds LINE_INTERVAL{2000};
// Below this the rate would be a guess.
constexpr milliseconds RATE_MINIMUM{200};
constexpr int DEFAULT_COLUMNS = 80;
constexpr int BAR_MIN_WIDTH = 10;
constexpr int BAR_MAX_WIDTH = 40;
// the step's name, which plain lines begin with
constexpr std::string_view DOWNLOAD_STEP = step_entry(PipelineStep::Download).name;

// The largest value passed in is a full 64-bit byte count in TiB, about 16777216.0, which fits the
// buffer easily.
std::string one_decimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// "0:07", "12:34", "1:02:03".
std::string duration_text(std::uint64_t seconds) {
  char text[32];
  // For 3723 seconds this gives 1 hour, 3723 / 60 % 60 = 2 minutes and 3 seconds: "1:02:03".
  const std::uint64_t hours = seconds / 3600;
  if (hours > 0) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(hours),
                  static_cast<unsigned long long>(seconds / 60 % 60),
                  static_cast<unsigned long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
  }
  return text;
}

unsigned percent_of(std::uint64_t downloaded, std::uint64_t total) {
  // An empty download counts as complete, which also keeps the division below away from zero.
  if (total == 0 || downloaded >= total) return 100;
  // whole percent, rounded down: 100 % only once every byte is there
  return static_cast<unsigned>(static_cast<double>(downloaded) * 100.0 / static_cast<double>(total));
}

}  // namespace

// 5242880 bytes become 5120 KiB, then 5.0 MiB. The bound on `unit` stops at TiB, so larger values
// just get more digits.
std::string binary_size_text(std::uint64_t bytes) {
  constexpr std::string_view UNITS[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(UNITS)) {
    value /= 1024.0;
    ++unit;
  }
  return one_decimal(value) + " " + std::string(UNITS[unit]);
}

// With 5 MiB of 20 MiB after 2000 ms the rate is 2.5 MiB/s and 15 MiB are left, so the text is
// "5.0 MiB of 20.0 MiB (25 %), 2.5 MiB/s, 0:06 left". The rate is the average since the start, not
// the current speed.
std::string progress_figures(std::uint64_t downloaded, std::uint64_t total, milliseconds elapsed) {
  std::string text = binary_size_text(downloaded) + " of " + binary_size_text(total) + " (" +
                     std::to_string(percent_of(downloaded, total)) + " %), ";
  const bool done = downloaded >= total;
  if (elapsed < RATE_MINIMUM) {
    text += done ? "done in " + duration_text(0) : "-- /s, -- left";
    return text;
  }
  const double seconds = static_cast<double>(elapsed.count()) / 1000.0;
  const double rate = static_cast<double>(downloaded) / seconds;
  text += binary_size_text(static_cast<std::uint64_t>(rate)) + "/s, ";
  // Adding 0.5 before the cast rounds to the nearest second: 1.6 s shows as 0:02.
  if (done) return text + "done in " + duration_text(static_cast<std::uint64_t>(seconds + 0.5));
  // Nothing received yet means a rate of zero, and the division below needs a real one.
  if (rate < 1.0) return text + "-- left";
  const double left = static_cast<double>(total - downloaded) / rate;
  return text + duration_text(static_cast<std::uint64_t>(left + 0.5)) + " left";
}

std::string progress_bar(std::uint64_t downloaded, std::uint64_t total, milliseconds elapsed,
                         int columns) {
  const std::string figures = progress_figures(downloaded, total, elapsed);
  // With 80 columns and 48 characters of figures, 28 are left for the bar; at 25 % that is 7 marks
  // and 21 spaces, 79 characters in all. The last column stays free so that the line does not
  // wrap, as a carriage return goes back only to the start of the current row.
  const int room = columns - 1 - static_cast<int>(figures.size()) - 3;  // "[", "] ", and a margin
  // Too narrow for a bar, the figures stand alone, cut to fit; the lower bound of 0 keeps a
  // negative width from becoming a huge unsigned length.
  if (room < BAR_MIN_WIDTH) return figures.substr(0, static_cast<std::size_t>(std::max(columns - 1, 0)));
  const int width = std::min(room, BAR_MAX_WIDTH);
  // Capped at 1.0 so that `filled` cannot exceed `width`, which would make the count of spaces
  // below negative.
  const double fraction =
      total == 0 ? 1.0 : std::min(1.0, static_cast<double>(downloaded) / static_cast<double>(total));
  const int filled = static_cast<int>(fraction * width);
  return "[" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(width - filled), ' ') + "] " + figures;
}

DownloadProgress::DownloadProgress(std::FILE* out, Style style, int columns)
    : out_(out), style_(style), columns_(columns) {}

milliseconds DownloadProgress::elapsed(ProgressClock::time_point now) const {
  if (!started_) return milliseconds(0);
  // the figures of a finished transfer stay as they were at its last byte
  return std::chrono::duration_cast<milliseconds>(completed_.value_or(now) - *started_);
}

void DownloadProgress::update(std::uint64_t downloaded, std::uint64_t total,
                              ProgressClock::time_point now) {
  if (ended_) return;
  // Time runs from the first event rather than from construction, so waiting beforehand does not
  // lower the rate.
  if (!started_) started_ = now;
  downloaded_ = downloaded;
  total_ = total;
  const bool first = !last_drawn_;
  const bool last = downloaded >= total;
  if (last && !completed_) completed_ = now;
  const milliseconds interval = style_ == Style::Bar ? BAR_INTERVAL : LINE_INTERVAL;
  // The first and last states are drawn whatever the interval. `first` is also tested before
  // last_drawn_ is dereferenced, as it is empty until the first draw.
  if (first || last || now - *last_drawn_ >= interval) draw(now);
}

// While a transfer stalls, the byte count stands still but the elapsed time grows, so each idle
// redraw shows a lower rate and a longer time left. Plain lines are left out, or a stall would
// fill the log.
void DownloadProgress::tick(ProgressClock::time_point now) {
  if (ended_ || style_ != Style::Bar || !last_drawn_) return;
  if (now - *last_drawn_ >= BAR_IDLE_INTERVAL) draw(now);
}

// Without a single update nothing is printed. A bar is drawn once more if the interval held back
// its latest count; plain lines get an extra line only for an incomplete transfer, since update()
// has already drawn a complete one.
void DownloadProgress::end(ProgressClock::time_point now) {
  if (ended_) return;
  ended_ = true;
  if (!started_) return;
  if (style_ == Style::Bar) {
    // the last state stays on screen, with its line ended
    if (drawn_ != downloaded_) draw(now);
    std::fputs("\n", out_);
  } else if (last_drawn_ && downloaded_ < total_) {
    std::fprintf(out_, "%.*s: stopped at %s\n", static_cast<int>(DOWNLOAD_STEP.size()),
                 DOWNLOAD_STEP.data(), progress_figures(downloaded_, total_, elapsed(now)).c_str());
  }
  std::fflush(out_);
}

void DownloadProgress::draw(ProgressClock::time_point now) {
  last_drawn_ = now;
  drawn_ = downloaded_;
  if (style_ == Style::Bar) {
    // back to the line's start, the bar, then clear whatever a longer earlier bar left
    std::fprintf(out_, "\r%s\x1b[K", progress_bar(downloaded_, total_, elapsed(now), columns_).c_str());
  } else {
    std::fprintf(out_, "%.*s: %s\n", static_cast<int>(DOWNLOAD_STEP.size()), DOWNLOAD_STEP.data(),
                 progress_figures(downloaded_, total_, elapsed(now)).c_str());
  }
  // A bar ends without a line feed, so a line-buffered stream would hold it back without this
  // flush.
  std::fflush(out_);
}

// A pipe or a file gets plain lines, and so does a dumb terminal, which cannot be expected to obey
// the clearing sequence that a bar ends with.
DownloadProgress::Style progress_style_of(int fd) {
  if (::isatty(fd) != 1) return DownloadProgress::Style::Lines;
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::string_view(term) == "dumb") return DownloadProgress::Style::Lines;
  return DownloadProgress::Style::Bar;
}

// A descriptor that is no terminal fails the call, and a terminal may report a width of 0; both
// get the default.
int terminal_columns(int fd) {
  struct winsize size {};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return DEFAULT_COLUMNS;
}

}  // namespace velmarion::release_tool
