// ScopedEnv: sets (or unsets) an environment variable for a test, then puts the old value back.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace velmarion::testing {

class ScopedEnv {
 public:
  // Remembers the variable's value and changes nothing yet.
  explicit ScopedEnv(const char* name) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
  }
  // `value` empty-optional unsets the variable.
  ScopedEnv(const char* name, std::optional<std::string> value) : ScopedEnv(name) {
    set(std::move(value));
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Sets the variable again (unsets it for an empty optional); the old value still comes back.
  void set(const std::optional<std::string>& value) {
    value ? ::setenv(name_, value->c_str(), 1) : ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace velmarion::testing
