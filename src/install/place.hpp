// Placing the proved bundle in the user's Applications folder, and starting the installed app.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "base/flush.hpp"
#include "base/process_list.hpp"
#include "install/texts.hpp"
#include "install/tools.hpp"

namespace velmarion {

inline constexpr std::string_view APPLICATIONS_DIR_NAME = "Applications";
inline constexpr std::string_view INSTALLED_BUNDLE_NAME = "Velmarion.app";
inline constexpr std::string_view BACKUP_BUNDLE_NAME = ".Velmarion.app.previous";

// Moves `bundle` to HOME/Applications/Velmarion.app by renames only. An earlier copy there is
// kept at HOME/Applications/.Velmarion.app.previous until the new bundle is in place, put back
// when the move fails, and deleted after it succeeds. Through `durability`, the bundle is on
// stable storage before the first rename and the renames are before the earlier copy is deleted
// and before success is reported, so that a power cut at any moment leaves one complete copy.
// Refuses while `processes` show a process of this user running an executable inside the
// installed copy or the backup (the same folders by identity, whatever path spells them): asked
// before anything in the Applications folder changes, and again right before the installed copy
// moves, after the bundle's flush, which can take seconds.
Status place_bundle(const std::filesystem::path& bundle,
                    const Durability& durability = system_durability(),
                    const ProcessList& processes = system_process_list());

// Opens HOME/Applications/Velmarion.app with the launch tool and waits for the tool only.
Status launch_installed_app(const ToolPaths& tools);

}  // namespace velmarion
