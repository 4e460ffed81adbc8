/*
 * Sets up the posix_spawn attributes in a constructor, which cannot return a Status, so error
 * numbers are kept in fields and run_child asks ready() before it spawns with get().
 */
#include "install/child_attributes.hpp"

#include <signal.h>

#include <cerrno>

namespace velmarion {

ChildAttributes::ChildAttributes(Session session)
    : init_error_(::posix_spawnattr_init(&attributes_)) {
  if (init_error_ != 0) return;
  sigset_t empty_mask;
  sigset_t default_signals;
  sigemptyset(&empty_mask);
  sigemptyset(&default_signals);
  // An ignored signal stays ignored across exec, so without this a parent ignoring SIGPIPE would
  // pass that on.
  sigaddset(&default_signals, SIGPIPE);
  // The mask and the default set take effect in the child only through these flags.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#if defined(POSIX_SPAWN_SETSID)
  if (session == Session::Own) flags |= POSIX_SPAWN_SETSID;
#else
  // a library without the flag cannot start a child in a session of its own
  if (session == Session::Own) set_error_ = ENOTSUP;
#endif
  set_error_ = ::posix_spawnattr_setsigmask(&attributes_, &empty_mask);
  if (set_error_ == 0) set_error_ = ::posix_spawnattr_setsigdefault(&attributes_, &default_signals);
  if (set_error_ == 0) set_error_ = ::posix_spawnattr_setflags(&attributes_, flags);
}

ChildAttributes::~ChildAttributes() {
  // Only attributes that were initialised may be destroyed.
  if (init_error_ == 0) ::posix_spawnattr_destroy(&attributes_);
}

Status ChildAttributes::ready() const {
  const int error = init_error_ != 0 ? init_error_ : set_error_;
  if (error != 0) return fail(os_error(error));
  return {};
}

}  // namespace velmarion
