// write_all: all of a buffer written to a file descriptor, however the system splits the write.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "base/error.hpp"

namespace velmarion {

// Writes every byte, continuing after short writes and repeating interrupted ones. Fails with
// the operating system's error; a write that takes no bytes at all fails as an I/O error.
Status write_all(int fd, std::span<const std::byte> bytes);
Status write_all(int fd, std::string_view text);

}  // namespace velmarion
