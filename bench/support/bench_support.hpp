// Shared pieces of the benchmarks: big signed packages on disk, a loopback server streaming them,
// timing and child processes.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "release/manifest.hpp"
#include "support/loopback_server.hpp"

namespace velmarion::bench {

// A folder for benchmark files on the disk (not a memory file system), made fresh.
std::filesystem::path work_directory(const std::string& name);

// Writes `size` random bytes to `path` (in 1 MiB writes) and returns the manifest fields for it,
// signed with the test release key; `url` is left empty.
InstallerManifest make_signed_package(const std::filesystem::path& path, std::uint64_t size);

// The signature file text for the manifest's signature field (for minisign -V).
std::string signature_file_text(const InstallerManifest& manifest);

// A handler that sends the file at `path` with a Content-Length, read in 1 MiB pieces.
testing::Handler file_handler(std::filesystem::path path);

// Runs a program by absolute path with its output discarded; returns the seconds it took, or a
// negative value when it failed.
double run_timed(const std::string& program, const std::vector<std::string>& args);

// The median of the values.
double median(std::vector<double> values);

// fsync of one file.
void flush_file(const std::filesystem::path& path);

// Drops `path` from the page cache after writing it back, so the next run writes afresh.
void forget(const std::filesystem::path& path);

std::uint64_t parse_size(const std::string& text);

// The child side of a benchmarked download: argv = URL SIZE SHA256 SIGNATURE OUTPUT. Runs the
// real download_package and prints "peak_rss_kib N" on standard output; with
// VELMARION_BENCH_DETAIL set, also when the last byte was written, flushed and decided.
int download_client_main(char** argv);

}  // namespace velmarion::bench
