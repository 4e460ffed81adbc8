/*
 * Creates and removes scratch directories and reads or writes whole files; a failed write throws,
 * while a failed read or clean-up is silent.
 */
#include "support/files.hpp"

#include <stdlib.h>
#include <unistd.h>  // mkdtemp on macOS

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace velmarion::testing {

namespace fs = std::filesystem;

ScratchDir::ScratchDir(std::string_view prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp() replaces the six X in place, so it needs a writable string, and `pattern` then holds
  // the real name.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a scratch folder: " + std::string(std::strerror(errno)));
  }
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // A destructor must not throw, so file-system errors go into `ignored`.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, std::string_view content, std::optional<fs::perms> mode) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes the buffer, so the check below also sees a write that fails only then.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
  // The mode comes last so that a read-only one cannot stop the write.
  if (mode) fs::permissions(path, *mode);
}

void write_file(const fs::path& path, std::span<const std::byte> content,
                std::optional<fs::perms> mode) {
  write_file(path, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()),
             mode);
}

}  // namespace velmarion::testing
