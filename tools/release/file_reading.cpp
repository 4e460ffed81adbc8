/*
 * Reads regular files in three ways that share one pattern: the caller opens the descriptor,
 * open_regular vets it, and read_some is repeated until it returns 0. Directories, devices and
 * pipes are refused before the first read. The end of the file, not the size seen at the start,
 * decides when reading stops, so the two bounded readers check their limit as the bytes arrive.
 */
#include "file_reading.hpp"

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "base/unique_fd.hpp"

namespace velmarion::release_tool {
namespace {

// Opens `path` for reading and checks that it is a regular file; returns its size too.
Result<std::uint64_t> open_regular(const std::filesystem::path& path, UniqueFd& fd) {
  // errno still belongs to the caller's open, so nothing that could change it may come between the
  // two.
  if (fd.get() < 0) return fail(os_context("cannot open " + path.string(), errno));
  struct stat info {};
  // Asking the descriptor rather than the path examines the very file that will be read, even if
  // the path is replaced meanwhile.
  if (::fstat(fd.get(), &info) != 0) return fail(os_context("cannot examine " + path.string(), errno));
  if (!S_ISREG(info.st_mode)) return fail(path.string() + " is not a regular file");
  return static_cast<std::uint64_t>(info.st_size);
}

// One read, repeated when a signal interrupts it.
ssize_t read_some(int fd, std::span<std::byte> buffer) {
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count >= 0 || errno != EINTR) return count;
  }
}

}  // namespace

Result<std::string> read_text_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const std::uint64_t size = TRY(open_regular(path, fd));
  if (size > MAX_TEXT_FILE_SIZE) {
    return fail(path.string() + " is larger than " + std::to_string(MAX_TEXT_FILE_SIZE) +
                " bytes; is it the right file?");
  }
  std::string text;
  std::vector<std::byte> buffer(65536);
  for (;;) {
    const ssize_t count = read_some(fd.get(), buffer);
    if (count < 0) return fail(os_context("cannot read " + path.string(), errno));
    if (count == 0) return text;
    text.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(count));
    // The file may have grown since its size was checked; at most one 65536-byte buffer beyond the
    // limit is held before it is refused.
    if (text.size() > MAX_TEXT_FILE_SIZE) return fail(path.string() + " keeps growing");
  }
}

Result<std::size_t> read_file_into(const std::filesystem::path& path, std::span<std::byte> buffer) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  TRY(open_regular(path, fd));
  std::size_t filled = 0;
  for (;;) {
    // With a 4-byte buffer, a 4-byte file fills it and the probe reads 0, so 4 is returned; a
    // 5-byte file gives the probe 1 byte and is refused. Without the probe, a read into the empty
    // rest would return 0 and pass a cut-off file as whole.
    if (filled == buffer.size()) {
      // one byte more tells a file that fits exactly from one that is too large
      std::byte probe{};
      const ssize_t count = read_some(fd.get(), std::span(&probe, 1));
      if (count < 0) return fail(os_context("cannot read " + path.string(), errno));
      if (count == 0) return filled;
      return fail(path.string() + " is larger than " + std::to_string(buffer.size()) + " bytes");
    }
    const ssize_t count = read_some(fd.get(), buffer.subspan(filled));
    if (count < 0) return fail(os_context("cannot read " + path.string(), errno));
    if (count == 0) return filled;
    filled += static_cast<std::size_t>(count);
  }
}

Result<std::uint64_t> stream_file(const std::filesystem::path& path,
                                  const std::function<bool(std::span<const std::byte>)>& consume) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  TRY(open_regular(path, fd));
  std::vector<std::byte> buffer(PACKAGE_CHUNK_SIZE);
  std::uint64_t delivered = 0;
  for (;;) {
    const ssize_t count = read_some(fd.get(), buffer);
    if (count < 0) return fail(os_context("cannot read " + path.string(), errno));
    if (count == 0) return delivered;
    // Counted before the call, so the chunk at which `consume` stops is included: stopping at a
    // second full chunk returns 262144. The buffer is reused, so a chunk is valid only during its
    // call.
    delivered += static_cast<std::uint64_t>(count);
    if (!consume(std::span<const std::byte>(buffer.data(), static_cast<std::size_t>(count)))) {
      return delivered;
    }
  }
}

}  // namespace velmarion::release_tool
