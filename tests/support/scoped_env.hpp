// ScopedEnv: sets (or unsets) an environment variable for a test, then puts the old value back.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace velmarion::testing {

class ScopedEnv {
 public:
  // `value` empty-optional unsets the variable.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace velmarion::testing
