#pragma once

// Descriptors that close on exec, made atomically where the system can (Linux: pipe2, accept4,
// SOCK_CLOEXEC) and with FD_CLOEXEC set right after creation where it cannot (macOS). Each
// returns what the system call returns, with errno set on failure.

namespace velmarion::testing {

int cloexec_pipe(int ends[2]);
int cloexec_socket(int domain, int type, int protocol);
int cloexec_accept(int listener);

}  // namespace velmarion::testing
