// ChildAttributes: the start-up state every child of the installer and of its tools gets from
// posix_spawn, whatever the parent's threads or libraries have set for themselves.
#pragma once

#include <spawn.h>

#include "base/error.hpp"

namespace velmarion {

class ChildAttributes {
 public:
  // Same: the child stays in the caller's session. Own: it starts a session of its own, with no
  // tie to the caller's terminal (an application that outlives its launcher).
  enum class Session { Same, Own };

  // No blocked signals and the default action for SIGPIPE, in the session asked for.
  explicit ChildAttributes(Session session);
  ChildAttributes(const ChildAttributes&) = delete;
  ChildAttributes& operator=(const ChildAttributes&) = delete;
  ~ChildAttributes();

  // The operating system's error when the attributes could not be set up.
  Status ready() const;
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
  int init_error_;
  int set_error_ = 0;
};

}  // namespace velmarion
