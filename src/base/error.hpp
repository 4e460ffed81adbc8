// InstallerError: the error value of the installer, a chain of messages, outermost first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace velmarion {

class InstallerError {
 public:
  // A message-only error: a check that has no underlying cause.
  explicit InstallerError(std::string message);

  // The messages from the outermost to the innermost; never empty.
  const std::vector<std::string>& messages() const { return messages_; }
  const std::string& outermost() const { return messages_.front(); }

  // All messages joined by ": ", outermost first.
  std::string one_line() const;

  // This error with `message` put on top of it as the new outermost message.
  InstallerError context(std::string message) &&;
  InstallerError context(std::string message) const&;

  friend bool operator==(const InstallerError&, const InstallerError&) = default;

 private:
  std::vector<std::string> messages_;
};

// `message` over `cause`: the cause's messages follow beneath it.
InstallerError context(std::string message, InstallerError cause);

// The operating system's description of an errno value, as a message-only error.
InstallerError os_error(int errno_value);

// `message` over the operating system's description of `errno_value`.
InstallerError os_context(std::string message, int errno_value);

template <class T>
using Result = tl::expected<T, InstallerError>;
using Status = tl::expected<void, InstallerError>;

inline tl::unexpected<InstallerError> fail(InstallerError error) {
  return tl::unexpected<InstallerError>(std::move(error));
}
inline tl::unexpected<InstallerError> fail(std::string message) {
  return tl::unexpected<InstallerError>(InstallerError(std::move(message)));
}

}  // namespace velmarion
