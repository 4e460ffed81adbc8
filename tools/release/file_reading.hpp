// Reading the tool's input files: small text files whole, packages as a stream of chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "base/error.hpp"

namespace velmarion::release_tool {

// Keys, signatures and manifests are small; a bigger file is almost surely the wrong one.
inline constexpr std::uint64_t MAX_TEXT_FILE_SIZE = 16 * 1024 * 1024;
// The chunk size for packages; the installer reads its download in the same steps.
inline constexpr std::size_t PACKAGE_CHUNK_SIZE = 131072;

// The whole content of a regular file of at most MAX_TEXT_FILE_SIZE bytes.
Result<std::string> read_text_file(const std::filesystem::path& path);

// The whole content of the regular file at `path`, read straight into `buffer`: for secrets,
// which must not be left behind in memory that a growing string gave up. Fails when the file
// does not fit. Returns the number of bytes read.
Result<std::size_t> read_file_into(const std::filesystem::path& path, std::span<std::byte> buffer);

// Calls `consume` with each chunk of the regular file at `path`, in order, until the end or
// until `consume` returns false (then stops early and succeeds). Returns the bytes delivered.
Result<std::uint64_t> stream_file(const std::filesystem::path& path,
                                  const std::function<bool(std::span<const std::byte>)>& consume);

}  // namespace velmarion::release_tool
