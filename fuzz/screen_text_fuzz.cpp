// Fuzzes the screen's text functions: the first line of a failure, the download fraction and
// percent, and the byte counter, checking the forms the screen relies on.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "screen/texts.hpp"

namespace {

using namespace velmarion::screen;

bool is_digits(std::string_view text) {
  // Empty text is refused, so " KB" without a number fails the form check.
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "<n> KB" or "<n>.<d> MB"
bool is_byte_count(std::string_view text) {
  if (text.ends_with(" KB")) return is_digits(text.substr(0, text.size() - 3));
  if (!text.ends_with(" MB")) return false;
  text.remove_suffix(3);
  const std::size_t point = text.find('.');
  // The size test demands exactly one decimal: "1.5" has its point at 1 and size 3, while "12.34"
  // has its point at 2 and size 5 instead of 4.
  return point != std::string_view::npos && is_digits(text.substr(0, point)) &&
         text.size() == point + 2 && is_digits(text.substr(point + 1));
}

void check_first_line(std::string_view message) {
  const std::string_view line = failure_first_line(message);
  if (message.empty()) {
    if (line != UNKNOWN_FAILURE) std::abort();
    return;
  }
  if (line.find('\n') != std::string_view::npos || !message.starts_with(line)) std::abort();
  if (line.size() < message.size()) {
    // cut at the first line feed, dropping only a carriage return right before it
    const std::size_t line_feed = message.find('\n');
    // For "ab\r\ncd" the line feed is at 3 and the line "ab" has size 2, so the second comparison
    // holds. Without a line feed neither can hold, so such a message must come back whole.
    if (line.size() != line_feed && line.size() + 1 != line_feed) std::abort();
  }
  (void)stage_explanation(velmarion::stage::Failed{std::string(message)});
}

void check_progress(std::uint64_t downloaded, std::uint64_t total) {
  const float fraction = download_fraction(downloaded, total);
  // Written as a negation so that NaN, which fails both comparisons, aborts too.
  if (!(fraction >= 0.0f && fraction <= 1.0f)) std::abort();
  const std::string percent = percent_text(fraction);
  // The digit check runs first, because stoul would throw on text without a number.
  if (!is_digits(percent) || std::stoul(percent) > 100) std::abort();

  const std::string counter = byte_counter_text(downloaded, total);
  const std::size_t slash = counter.find(" / ");
  if (slash == std::string::npos || !is_byte_count(std::string_view(counter).substr(0, slash)) ||
      !is_byte_count(std::string_view(counter).substr(slash + 3))) {
    std::abort();
  }
  (void)stage_explanation(velmarion::stage::Downloading{downloaded, total});
  (void)progress_bar_of(velmarion::stage::Downloading{downloaded, total});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::uint64_t downloaded = input.ConsumeIntegral<std::uint64_t>();
  const std::uint64_t total = input.ConsumeIntegral<std::uint64_t>();
  check_progress(downloaded, total);
  // Equal counts exercise the finished download, which two independent 64-bit values would rarely
  // hit.
  check_progress(downloaded, downloaded);
  check_first_line(input.ConsumeRemainingBytesAsString());
  return 0;
}
