// InstallerError: the error value of the installer, a chain of messages, outermost first; Result
// and Status, the results that carry it; TRY, the one way an error is passed up unchanged (or
// converted to the error type of the function it leaves).
#pragma once

#include <string>
#include <string_view>
#include <utility>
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
InstallerError context(std::string_view message, InstallerError cause);

// One message-only error for several failures that together end a step: `heading`, then the
// one-line form of each failure, separated by `separator`.
InstallerError join(std::string heading, const std::vector<InstallerError>& failures,
                    std::string_view separator);

// The operating system's description of an errno value, as a message-only error.
InstallerError os_error(int errno_value);

// `message` over the operating system's description of `errno_value`.
InstallerError os_context(std::string_view message, int errno_value);

template <class T>
using Result = tl::expected<T, InstallerError>;
using Status = tl::expected<void, InstallerError>;

inline tl::unexpected<InstallerError> fail(InstallerError error) {
  return tl::unexpected<InstallerError>(std::move(error));
}
inline tl::unexpected<InstallerError> fail(std::string_view message) {
  return tl::unexpected<InstallerError>(InstallerError(std::string(message)));
}

// For Result::map_error: the error with `message` put on top of it.
inline auto in_context(std::string_view message) {
  return [message](InstallerError cause) { return context(message, std::move(cause)); };
}

namespace detail {
template <class T, class E>
T take_value(tl::expected<T, E>&& result) {
  return std::move(*result);
}
template <class E>
void take_value(tl::expected<void, E>&&) {}
}  // namespace detail

}  // namespace velmarion

// Evaluates a tl::expected of any error type (a Result, a Status, a command's result); on failure
// returns its error from the enclosing function, converted to that function's error type where
// it has another one, else gives the value (nothing for a void result).
// `auto file = TRY(PackageFile::create(path));`
#define TRY(...)                                                                   \
  ({                                                                               \
    auto velmarion_try_result = (__VA_ARGS__);                                     \
    if (!velmarion_try_result) {                                                   \
      return ::tl::make_unexpected(std::move(velmarion_try_result).error());       \
    }                                                                              \
    ::velmarion::detail::take_value(std::move(velmarion_try_result));              \
  })
