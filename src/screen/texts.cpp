#include "screen/texts.hpp"

#include <algorithm>
#include <bit>
#include <limits>

#include "screen/buttons.hpp"

namespace velmarion::screen {
namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// spelled out for compilers without C++20's deduction for aggregates (clang 14)
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// The template with its one "{}" replaced by `value`.
std::string fill(std::string_view pattern, std::string_view value) {
  const std::size_t at = pattern.find("{}");
  std::string text(pattern.substr(0, at));
  text += value;
  text += pattern.substr(at + 2);
  return text;
}

}  // namespace

std::string stage_title(const InstallStage& stage) {
  static constexpr std::string_view titles[] = {PREPARING_TITLE,  DOWNLOADING_TITLE,
                                                VERIFYING_TITLE,  INSTALLING_TITLE,
                                                LAUNCHING_TITLE,  FINISHED_TITLE,
                                                FAILED_TITLE};
  return std::string(titles[stage.index()]);
}

std::string stage_explanation(const InstallStage& stage) {
  return std::visit(
      Overloaded{
          [](const stage::Preparing&) { return std::string(PREPARING_EXPLANATION); },
          [](const stage::Downloading& s) {
            return fill(DOWNLOADING_EXPLANATION,
                        percent_text(download_fraction(s.downloaded, s.total)));
          },
          [](const stage::Verifying&) { return std::string(VERIFYING_EXPLANATION); },
          [](const stage::Installing& s) { return fill(INSTALLING_EXPLANATION, s.version); },
          [](const stage::Launching& s) { return fill(LAUNCHING_EXPLANATION, s.version); },
          [](const stage::Finished& s) { return fill(FINISHED_EXPLANATION, s.version); },
          [](const stage::Failed& s) {
            return fill(FAILED_EXPLANATION, failure_first_line(s.message));
          },
      },
      stage);
}

float download_fraction(std::uint64_t downloaded, std::uint64_t total) {
  if (total == 0) return UNKNOWN_SIZE_FRACTION;
  const double quotient = static_cast<double>(downloaded) / static_cast<double>(total);
  return static_cast<float>(std::min(quotient, 1.0));
}

std::string percent_text(float fraction) {
  const float percent = fraction * 100.0f;  // single precision on purpose: 0.29 → 29
  return std::to_string(static_cast<std::uint32_t>(percent));
}

std::string byte_count_text(std::uint64_t bytes) {
  constexpr std::uint64_t MEBIBYTE = 1'048'576;
  if (bytes < MEBIBYTE) return std::to_string(bytes / 1024) + " KB";
  // Megabytes with one decimal, in integers: the older Macs' C++ library has no floating-point
  // to_chars, and snprintf would follow the locale's decimal mark. The text stays that of the
  // count as a double times 2^-20 (an exact product), rounded to nearest with ties to even: the
  // count is first rounded to a double's 53 bits, then the tenths from the exact remainder.
  if (const int dropped = static_cast<int>(std::bit_width(bytes)) - 53; dropped > 0) {
    const std::uint64_t unit = std::uint64_t{1} << dropped;
    const std::uint64_t below = bytes & (unit - 1);
    bytes -= below;
    if (below > unit / 2 || (below == unit / 2 && (bytes & unit) != 0)) {
      // the counts nearest 2^64 round to 2^64 bytes, 2^44 megabytes, one past the type
      if (bytes > std::numeric_limits<std::uint64_t>::max() - unit) return "17592186044416.0 MB";
      bytes += unit;
    }
  }
  std::uint64_t whole = bytes / MEBIBYTE;
  const std::uint64_t rest = bytes % MEBIBYTE;
  std::uint64_t tenths = rest * 10 / MEBIBYTE;
  const std::uint64_t remainder = rest * 10 % MEBIBYTE;
  if (remainder > MEBIBYTE / 2 || (remainder == MEBIBYTE / 2 && tenths % 2 == 1)) ++tenths;
  if (tenths == 10) {
    ++whole;
    tenths = 0;
  }
  return std::to_string(whole) + '.' + static_cast<char>('0' + tenths) + " MB";
}

std::string byte_counter_text(std::uint64_t downloaded, std::uint64_t total) {
  return byte_count_text(downloaded) + " / " + byte_count_text(total);
}

std::string download_progress_description(std::uint64_t downloaded, std::uint64_t total) {
  // the same percent and counter the screen draws for these counts
  return fill(fill(DOWNLOAD_PROGRESS_DESCRIPTION, percent_text(download_fraction(downloaded, total))),
              byte_counter_text(downloaded, total));
}

std::string_view failure_first_line(std::string_view message) {
  if (message.empty()) return UNKNOWN_FAILURE;
  const std::size_t line_feed = message.find('\n');
  if (line_feed == std::string_view::npos) return message;
  std::string_view line = message.substr(0, line_feed);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::optional<ProgressBarLook> progress_bar_of(const InstallStage& stage) {
  auto bar = [](float fraction, Rgb colour) {
    return std::optional<ProgressBarLook>(ProgressBarLook{fraction, colour, fraction < 1.0f});
  };
  return std::visit(
      Overloaded{
          [&](const stage::Preparing&) { return bar(PREPARING_FRACTION, ACCENT); },
          [&](const stage::Downloading& s) {
            return bar(download_fraction(s.downloaded, s.total), ACCENT);
          },
          [&](const stage::Verifying&) { return bar(1.0f, ACCENT); },
          [&](const stage::Installing&) { return bar(1.0f, ACCENT); },
          [&](const stage::Launching&) { return bar(1.0f, SUCCESS); },
          [&](const stage::Finished&) { return bar(1.0f, SUCCESS); },
          [](const stage::Failed&) { return std::optional<ProgressBarLook>(); },
      },
      stage);
}

std::vector<std::string_view> fixed_screen_texts() {
  std::vector<std::string_view> texts = {
      PRODUCT_NAME,          TAGLINE,
      HINT,                  UNKNOWN_FAILURE,
      PREPARING_TITLE,       PREPARING_EXPLANATION,
      DOWNLOADING_TITLE,     DOWNLOADING_EXPLANATION,
      VERIFYING_TITLE,       VERIFYING_EXPLANATION,
      INSTALLING_TITLE,      INSTALLING_EXPLANATION,
      LAUNCHING_TITLE,       LAUNCHING_EXPLANATION,
      FINISHED_TITLE,        FINISHED_EXPLANATION,
      FAILED_TITLE,          FAILED_EXPLANATION};
  // the buttons' labels, as their rows say them
  for (const ButtonRow& row : BUTTONS) texts.push_back(row.label);
  return texts;
}

}  // namespace velmarion::screen
