// Bringing files and folders to stable storage, so that a power cut cannot take what was written
// before the flush returned.
#pragma once

#include <filesystem>

#include "base/error.hpp"

namespace velmarion {

// Flushes the open file or folder `fd` through the drive's cache. On macOS that is F_FULLFSYNC
// (a plain fsync there reaches only the drive's cache), with fsync where the volume refuses it
// (drive_flush_refusal); on Linux fsync, which already asks the drive to write out its cache.
Status flush_through_drive(int fd);

// What a failed drive-cache flush (F_FULLFSYNC) calls for, given its error.
enum class DriveFlushRefusal {
  FallBack,  // the volume cannot drain the drive's queue: a plain fsync is what it can give
  Retry,     // interrupted by a signal: ask again
  Fail,      // a real failure: the data is not known to be safe
};
// ENOTSUP (and EOPNOTSUPP, where it is another number), EINVAL and ENOTTY fall back (network and
// FAT volumes, WebDAV, ZFS and some external devices answer one of them); EINTR is retried; every
// other error fails.
DriveFlushRefusal drive_flush_refusal(int error);

// fsyncs every regular file and every folder at and beneath `root`, `root` included. Entries are
// examined without following links and opened read-only, without following a link swapped in
// meanwhile and without blocking; links, FIFOs, sockets and devices are skipped (a link holds no
// data of its own to flush, a FIFO would block a plain open). A file or folder that cannot be
// opened fails the whole flush with the system's error: its data would not be known to be safe.
Status fsync_each_in_tree(const std::filesystem::path& root);

// The seam through which a placement makes its changes durable; tests put a recording stand-in
// in its place.
struct Durability {
  // The data and the folders of the tree at `root` on stable storage.
  Status (*flush_tree)(const std::filesystem::path& root);
  // The entries of `folder` (what renames into and out of it changed) on stable storage;
  // `folder` may be a link to a folder, which is followed.
  Status (*flush_folder)(const std::filesystem::path& folder);
};

// The system's: on Linux one syncfs of the tree's file system, and an fsync of the folder; on
// macOS an fsync of each file and folder of the tree, then one F_FULLFSYNC of its root (the
// drive's queue drained, what was fsynced before is persistent), and F_FULLFSYNC of the folder.
const Durability& system_durability();

}  // namespace velmarion
