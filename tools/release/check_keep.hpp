// `velmarion-release check --keep DIR`: the unpacked files saved from the staged workspace.
#pragma once

#include <filesystem>

#include "check_facts.hpp"

namespace velmarion::release_tool {

// Moves the unpacked tree `extracted` to `keep` (copies it across file systems) and notes it in
// facts.kept; a tree that cannot be kept is a warning, never a failure of the check.
void keep_unpacked(const std::filesystem::path& extracted, const std::filesystem::path& keep,
                   const Steps& steps, Facts& facts);

}  // namespace velmarion::release_tool
