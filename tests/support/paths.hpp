// Where the tests find the source tree, the build tree and the test material.
#pragma once

#include <filesystem>

namespace velmarion::testing {

inline std::filesystem::path source_dir() { return VELMARION_SOURCE_DIR; }
inline std::filesystem::path binary_dir() { return VELMARION_BINARY_DIR; }
inline std::filesystem::path material(const char* name) {
  return std::filesystem::path(VELMARION_TEST_MATERIAL) / name;
}

}  // namespace velmarion::testing
