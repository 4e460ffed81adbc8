/*
 * Builds and joins the message chains that errors carry. The vector runs from the outermost
 * message to the innermost, so adding context inserts at the front and one_line reads forwards.
 */
#include "base/error.hpp"

#include <cstring>

namespace velmarion {
namespace {

// strerror_r comes in two flavours: GNU returns the text, XSI fills the buffer and returns 0.
[[maybe_unused]] const char* strerror_text(const char* text, const char*) { return text; }
// Overload resolution on strerror_r's return type picks the matching variant at compile time,
// leaving the other unused.
[[maybe_unused]] const char* strerror_text(int result, const char* buffer) {
  return result == 0 ? buffer : "Unknown error";
}

}  // namespace

InstallerError::InstallerError(std::string message) { messages_.push_back(std::move(message)); }

std::string InstallerError::one_line() const {
  std::string line = messages_.front();
  for (std::size_t i = 1; i < messages_.size(); ++i) {
    line += ": ";
    line += messages_[i];
  }
  return line;
}

InstallerError InstallerError::context(std::string message) && {
  messages_.insert(messages_.begin(), std::move(message));
  return std::move(*this);
}

InstallerError InstallerError::context(std::string message) const& {
  // Works on a copy, so the original error keeps its chain.
  InstallerError copy = *this;
  return std::move(copy).context(std::move(message));
}

InstallerError InstallerError::labelled(std::string_view label) && {
  // Only a view is stored, so the label's text must outlive the error.
  if (label_.empty()) label_ = label;
  return std::move(*this);
}

InstallerError context(std::string_view message, InstallerError cause) {
  return std::move(cause).context(std::string(message));
}

InstallerError join(std::string heading, const std::vector<InstallerError>& failures,
                    std::string_view separator) {
  // Heading "failed: " with failures "a" and "b" and separator "; " gives "failed: a; b"; without
  // failures the heading stands alone.
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (i > 0) heading += separator;
    heading += failures[i].one_line();
  }
  return InstallerError(std::move(heading));
}

InstallerError os_error(int errno_value) {
  char buffer[256] = {};
  // The text may lie in the local buffer, so it is copied into the error's string before
  // returning.
  return InstallerError(strerror_text(strerror_r(errno_value, buffer, sizeof buffer), buffer));
}

InstallerError os_context(std::string_view message, int errno_value) {
  return context(message, os_error(errno_value));
}

}  // namespace velmarion
