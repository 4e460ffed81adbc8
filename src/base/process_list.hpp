// Which executables this user's processes run: what a placement asks before it moves an
// application that may be running.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace velmarion {

// The executable of each process of this user that can be inspected, by the path the system
// reports for it (its real path: links resolved). A process that cannot be inspected (it ended
// meanwhile, or the system refuses) is left out; nothing at all when the list of processes
// cannot be read.
using RunningExecutables = std::optional<std::vector<std::filesystem::path>>;

// The seam through which a placement looks at the running processes; tests put a stand-in in
// its place.
struct ProcessList {
  RunningExecutables (*running_executables)();
};

// The system's: on Linux each /proc/PID/exe of the processes owned by this user; on macOS each
// proc_pidpath of the processes whose effective user is this one.
const ProcessList& system_process_list();

}  // namespace velmarion
