// InstallerError: the error value of the installer, a chain of messages, outermost first, with
// the label of the part of the work it arose in; Result and Status, the results that carry it,
// which a caller may not drop, also through map, map_error and and_then; TRY, the one way an
// error is passed up unchanged (or converted to the error type of the function it leaves); MUST,
// for the few results whose failure stops the program.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

  // The part of the work the error arose in, as the code that ran that part names it (a name
  // with static storage, such as a pipeline step's); empty until labelled.
  std::string_view label() const { return label_; }
  // This error labelled `label`, unless it has a label already: the first label stays, so a
  // part that runs inside another keeps its own.
  InstallerError labelled(std::string_view label) &&;

  // Errors are equal when their messages are: the label says where an error came from, not what
  // it says.
  friend bool operator==(const InstallerError& a, const InstallerError& b) {
    return a.messages_ == b.messages_;
  }

 private:
  std::vector<std::string> messages_;
  std::string_view label_;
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
class Result;

namespace detail {
// The Result that carries what tl::expected's operation gives, as long as its error is ours.
template <class E>
struct AsResult {
  using type = E;
};
template <class T>
struct AsResult<tl::expected<T, InstallerError>> {
  using type = Result<T>;
};
}  // namespace detail

// A value of T or an InstallerError. A class of its own rather than an alias, so that a result
// dropped unread is a warning (an error in the test build); map, map_error and and_then give a
// Result again where the error stays an InstallerError, so a dropped chain is one too.
template <class T>
class [[nodiscard]] Result : public tl::expected<T, InstallerError> {
 public:
  using Expected = tl::expected<T, InstallerError>;
  using Expected::Expected;
  Result() = default;
  Result(const Expected& result) : Expected(result) {}
  Result(Expected&& result) : Expected(std::move(result)) {}

  template <class F>
  auto map(F&& f) const& {
    return as_result(Expected::map(std::forward<F>(f)));
  }
  template <class F>
  auto map(F&& f) && {
    return as_result(static_cast<Expected&&>(*this).map(std::forward<F>(f)));
  }
  template <class F>
  auto map_error(F&& f) const& {
    return as_result(Expected::map_error(std::forward<F>(f)));
  }
  template <class F>
  auto map_error(F&& f) && {
    return as_result(static_cast<Expected&&>(*this).map_error(std::forward<F>(f)));
  }
  template <class F>
  auto and_then(F&& f) const& {
    return as_result(Expected::and_then(std::forward<F>(f)));
  }
  template <class F>
  auto and_then(F&& f) && {
    return as_result(static_cast<Expected&&>(*this).and_then(std::forward<F>(f)));
  }

  // tl::expected's own comparisons would each fit two results equally well
  friend bool operator==(const Result& a, const Result& b) {
    return static_cast<const Expected&>(a) == static_cast<const Expected&>(b);
  }

 private:
  template <class E>
  static typename detail::AsResult<E>::type as_result(E&& result) {
    return typename detail::AsResult<E>::type(std::forward<E>(result));
  }
};
// Success or an InstallerError.
using Status = Result<void>;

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
// For Result::map_error: the same error, labelled `label` unless it has a label already.
inline auto labelled(std::string_view label) {
  return [label](InstallerError error) { return std::move(error).labelled(label); };
}

namespace detail {
template <class T, class E>
T take_value(tl::expected<T, E>&& result) {
  return std::move(*result);
}
template <class E>
void take_value(tl::expected<void, E>&&) {}

[[noreturn]] inline void stop_program(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::abort();
}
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

// Evaluates a Result whose failure breaks an invariant of the program: on failure writes the
// error's one-line form and a line feed to standard error and stops the program; else gives the
// value. `IconImage icon = MUST(decode(ICON_PNG).map_error(in_context("…must be valid")));`
#define MUST(...)                                                                  \
  ({                                                                               \
    auto velmarion_must_result = (__VA_ARGS__);                                    \
    if (!velmarion_must_result) {                                                  \
      ::velmarion::detail::stop_program(velmarion_must_result.error().one_line()); \
    }                                                                              \
    ::velmarion::detail::take_value(std::move(velmarion_must_result));             \
  })
