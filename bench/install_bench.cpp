// Install benchmark: a whole installation by the real pipeline (lookup, download with verification
// and flush, unpack, bundle checks, flushed placement, launch) of a package of a few hundred MB
// in a bundle of a few thousand files, against what a user could do by hand without verifying
// anything: curl -o, tar -xzf, mv; and the same made durable like for like, as the installation
// must: curl -o, sync of the file, tar -xzf, sync -f of the unpacked bundle, mv, sync -f of the
// Applications folder. Then the flushes alone on a freshly unpacked bundle: the one the
// placement uses and the per-file walk it was measured against; the placement's look at the
// running processes; and an upgrade's placement alone over an earlier copy of the bundle.
//
//   install_bench [--padding 300MiB] [--files 3000] [--rounds 5] [--only placements]
//                 (VELMARION_BENCH_DETAIL=1: stages, steps, cpu)
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <fstream>
#include <functional>
#include <string>

#include "base/flush.hpp"
#include "base/process_list.hpp"
#include "install/place.hpp"
#include "install/process.hpp"
#include "release/pipeline.hpp"
#include "support/bench_support.hpp"
#include "support/bundle_fixture.hpp"
#include "support/files.hpp"
#include "support/paths.hpp"
#include "support/release_fixture.hpp"
#include "support/test_settings.hpp"

namespace velmarion::bench {
namespace {

namespace fs = std::filesystem;

// Processor time of this process (the loopback server) and of its ended children.
struct CpuTimes {
  double children_user = 0, children_system = 0, server = 0;

  static CpuTimes now() {
    auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    rusage children{}, self{};
    ::getrusage(RUSAGE_CHILDREN, &children);
    ::getrusage(RUSAGE_SELF, &self);
    return {seconds(children.ru_utime), seconds(children.ru_stime),
            seconds(self.ru_utime) + seconds(self.ru_stime)};
  }
  CpuTimes operator-(const CpuTimes& earlier) const {
    return {children_user - earlier.children_user, children_system - earlier.children_system,
            server - earlier.server};
  }
  std::string text() const {
    char line[128];
    std::snprintf(line, sizeof line, "user %.3f s, system %.3f s; server %.3f s", children_user,
                  children_system, server);
    return line;
  }
};

// Child mode: one installation with the environment the parent set. Writes to the file named
// by VELMARION_BENCH_STAMPS the monotonic time (ns) at which `Finished` was seen and at which the
// pipeline returned, then the stage stamps in seconds from the start.
int install_client_main() {
  auto [sender, receiver] = make_event_channel();
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  std::atomic<bool> done{false};
  std::string stamps;
  Clock::time_point finished_at{};
  // A watcher stamps each stage as it begins; it looks every millisecond, so it costs the
  // installation next to nothing.
  std::thread watcher([&, &receiver = receiver] {
    static const char* const names[] = {"preparing", "downloading", "verifying", "installing",
                                        "launching", "finished", "failed"};
    std::size_t last = 99;
    for (bool stopping = false; !stopping;) {
      stopping = done;  // one more look after the pipeline returned
      for (;;) {
        TryReceive received = receiver.try_receive();
        auto* event = std::get_if<InstallerEvent>(&received);
        if (event == nullptr) break;
        if (event->stage.index() == last) continue;
        last = event->stage.index();
        const auto now = Clock::now();
        if (std::holds_alternative<stage::Finished>(event->stage)) finished_at = now;
        char line[64];
        std::snprintf(line, sizeof line, " %s %.3f", names[last],
                      std::chrono::duration<double>(now - start).count());
        stamps += line;
      }
      if (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  Status result = run_install_pipeline(sender, testing::test_settings());
  const auto returned_at = Clock::now();
  done = true;
  watcher.join();
  if (!result) {
    std::fprintf(stderr, "installation failed: %s\n", result.error().one_line().c_str());
    return 1;
  }
  auto ns = [](Clock::time_point t) {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
  };
  std::ofstream out(std::getenv("VELMARION_BENCH_STAMPS"));
  out << ns(finished_at) << ' ' << ns(returned_at) << stamps << '\n';
  return 0;
}

// Small files of a bundle: 20 KiB each, 100 to a folder, as the resources and frameworks of a
// real application come.
constexpr std::size_t SMALL_FILE_SIZE = 20 << 10;
constexpr int FILES_PER_FOLDER = 100;

// A valid Velmarion.app package holding `padding` random bytes in its resources and `files` small
// files beside them.
void make_package(const fs::path& package, std::uint64_t padding, int files,
                  const fs::path& directory) {
  fs::path stage = directory / "stage";
  fs::create_directories(stage);
  fs::path bundle = testing::write_bundle(stage);
  fs::create_directories(bundle / "Contents" / "Resources");
  fs::path blob = bundle / "Contents" / "Resources" / "assets.bin";
  make_signed_package(blob, padding);  // random bytes; the signature is not needed here
  std::string content(SMALL_FILE_SIZE, '\0');
  std::uint64_t state = 7;
  for (int i = 0; i < files; ++i) {
    const fs::path folder = bundle / "Contents" / "Resources" / "parts" /
                            ("part-" + std::to_string(i / FILES_PER_FOLDER));
    if (i % FILES_PER_FOLDER == 0) fs::create_directories(folder);
    for (char& c : content) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      c = static_cast<char>(state >> 56);
    }
    std::ofstream(folder / ("file-" + std::to_string(i)), std::ios::binary) << content;
  }
  auto tar = run_child("/usr/bin/tar", {"-czf", package.string(), "-C", stage.string(), "Velmarion.app"},
                       StreamMode::Null, StreamMode::Null, StreamMode::Inherit);
  if (!tar || !tar->success()) throw std::runtime_error("tar failed");
  fs::remove_all(stage);
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", seconds);
  return text;
}

// One installation by hand into `home`/Applications: curl -o, (with `flushing`, sync of the
// downloaded file,) tar -xzf, (sync -f of the bundle,) mv (, sync -f of the Applications folder).
// Every time in seconds; `total` is negative when a step failed.
struct ByHand {
  double curl = -1, sync = 0, tar = -1, mv = -1, total = -1;
  CpuTimes cpu;
};
ByHand install_by_hand(const std::string& ca, const std::string& url, const fs::path& directory,
                       const fs::path& home, bool flushing) {
  ByHand run;
  fs::remove_all(home / "Applications" / "Velmarion.app");
  const fs::path unpacked = directory / "by-hand";
  fs::remove_all(unpacked);
  fs::create_directories(unpacked);
  const fs::path fetched = directory / "fetched.tar.gz";
  const CpuTimes cpu_before = CpuTimes::now();
  const auto start = std::chrono::steady_clock::now();
  run.curl = run_timed("/usr/bin/curl", {"-sS", "--cacert", ca, "-o", fetched.string(), url});
  if (run.curl < 0) return run;
  if (flushing) {
    run.sync = run_timed("/usr/bin/sync", {fetched.string()});
    if (run.sync < 0) return run;
  }
  run.tar = run_timed("/usr/bin/tar", {"-xzf", fetched.string(), "-C", unpacked.string()});
  if (run.tar < 0) return run;
  if (flushing) {
    const double sync_bundle = run_timed("/usr/bin/sync", {"-f", unpacked.string()});
    if (sync_bundle < 0) return run;
    run.sync += sync_bundle;
  }
  run.mv = run_timed("/usr/bin/mv", {(unpacked / "Velmarion.app").string(),
                                     (home / "Applications" / "Velmarion.app").string()});
  if (run.mv < 0) return run;
  if (flushing) {
    const double sync_applications =
        run_timed("/usr/bin/sync", {"-f", (home / "Applications").string()});
    if (sync_applications < 0) return run;
    run.sync += sync_applications;
  }
  run.total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpu = CpuTimes::now() - cpu_before;
  fs::remove(fetched);
  return run;
}

double seconds_of(const std::function<Status()>& flush) {
  const auto start = std::chrono::steady_clock::now();
  Status done = flush();
  if (!done) throw std::runtime_error("flush failed: " + done.error().one_line());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The other candidate for Linux: fdatasync of each regular file (only the data and the metadata
// needed to read it back), fsync of each folder.
Status fdatasync_each_in_tree(const fs::path& root) {
  auto flush = [](const fs::path& path, bool folder) -> Status {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(os_error(errno));
    const int result = folder ? ::fsync(fd) : ::fdatasync(fd);
    const int error = errno;
    ::close(fd);
    if (result != 0) return fail(os_error(error));
    return {};
  };
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_symlink()) continue;
    if (entry.is_directory() || entry.is_regular_file()) {
      TRY(flush(entry.path(), entry.is_directory()));
    }
  }
  return flush(root, true);
}

// The flushes alone, each on a bundle just unpacked (its data still unwritten), in turns: one
// syncfs of its file system (the placement's, on Linux), an fsync of each file and folder (the
// walk, on macOS followed by one drain of the drive), fdatasync of each file, and a folder's
// flush (after the renames).
struct FlushTimes {
  std::vector<double> syncfs, each, each_data, folder;
};
void time_flushes(const fs::path& package, const fs::path& directory, int round,
                  FlushTimes& times) {
  const fs::path unpacked = directory / "flush";
  const fs::path bundle = unpacked / "Velmarion.app";
  for (int candidate = 0; candidate < 3; ++candidate) {
    const int which = (candidate + round) % 3;
    fs::remove_all(unpacked);
    fs::create_directories(unpacked);
    if (run_timed("/usr/bin/sync", {"-f", directory.string()}) < 0 ||
        run_timed("/usr/bin/tar", {"-xzf", package.string(), "-C", unpacked.string()}) < 0) {
      throw std::runtime_error("cannot unpack for the flushes");
    }
    if (which == 1) {
      times.each.push_back(seconds_of([&] { return fsync_each_in_tree(bundle); }));
    } else if (which == 2) {
      times.each_data.push_back(seconds_of([&] { return fdatasync_each_in_tree(bundle); }));
    } else {
      times.syncfs.push_back(seconds_of([&] { return system_durability().flush_tree(bundle); }));
      fs::rename(bundle, directory / "flushed.app");
      times.folder.push_back(
          seconds_of([&] { return system_durability().flush_folder(directory); }));
      fs::remove_all(directory / "flushed.app");
    }
  }
  fs::remove_all(unpacked);
}

// An upgrade's placement alone, over an earlier copy of the same bundle, `turns` times: the looks
// at the running processes, the flush of the new bundle, the renames, the folders' flushes and the
// removal of the earlier copy with its thousands of files. HOME points at a home of its own
// meanwhile.
std::vector<double> time_upgrade_placements(const fs::path& package, const fs::path& directory,
                                            int turns,
                                            const Durability& durability = system_durability()) {
  const fs::path home = directory / "placement-home";
  const fs::path workspace = directory / "placement-workspace";
  const std::string saved_home = std::getenv("HOME");
  ::setenv("HOME", home.c_str(), 1);
  std::vector<double> times;
  for (int turn = 0; turn < turns; ++turn) {
    fs::remove_all(home);
    fs::remove_all(workspace);
    fs::create_directories(home / "Applications");
    fs::create_directories(workspace);
    for (const fs::path& into : {home / "Applications", workspace}) {
      if (run_timed("/usr/bin/tar", {"-xzf", package.string(), "-C", into.string()}) < 0) {
        throw std::runtime_error("cannot unpack for the placements");
      }
    }
    if (run_timed("/usr/bin/sync", {"-f", directory.string()}) < 0) {
      throw std::runtime_error("cannot flush before the placements");
    }
    times.push_back(
        seconds_of([&] { return place_bundle(workspace / "Velmarion.app", durability); }));
  }
  ::setenv("HOME", saved_home.c_str(), 1);
  fs::remove_all(home);
  fs::remove_all(workspace);
  return times;
}

// An upgrade's placement alone: as the installation makes it, and without the flushes on a memory
// file system where there is one, which leaves the looks at the running processes, the
// examinations, the renames and the removal, free of the disk's noise (a syncfs waits for
// whatever else was written to the same disk).
void report_placements(const fs::path& package, const fs::path& directory, int small_files) {
  const auto report = [&](const char* what, const std::vector<double>& times) {
    std::printf("median placement of an upgrade over an earlier copy of %d small files%s: %.3f s "
                "(%zu turns: %.3f to %.3f s)\n",
                small_files, what, median(times), times.size(),
                *std::min_element(times.begin(), times.end()),
                *std::max_element(times.begin(), times.end()));
  };
  report("", time_upgrade_placements(package, directory, 5));
  static constexpr Durability NO_FLUSH{[](const fs::path&) -> Status { return {}; },
                                       [](const fs::path&) -> Status { return {}; }};
  const fs::path memory = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : directory;
  const fs::path unflushed = memory / "velmarion-bench-placements";
  fs::create_directories(unflushed);
  report(", without flushes, in memory", time_upgrade_placements(package, unflushed, 9, NO_FLUSH));
  fs::remove_all(unflushed);
}

int bench_main(int argc, char** argv) {
  std::uint64_t padding = 300ull << 20;
  int small_files = 3000;
  int rounds = 5;
  std::string only;  // "placements": the placements alone
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--padding") padding = parse_size(argv[i + 1]);
    if (flag == "--files") small_files = std::stoi(argv[i + 1]);
    if (flag == "--rounds") rounds = std::stoi(argv[i + 1]);
    if (flag == "--only") only = argv[i + 1];
  }
  fs::path directory = work_directory("install");
  fs::path package = directory / "Velmarion.app.tar.gz";
  make_package(package, padding, small_files, directory);
  std::uint64_t size = fs::file_size(package);
  std::printf("package of %llu bytes, a bundle of %d small files beside its %llu-byte blob\n",
              static_cast<unsigned long long>(size), small_files,
              static_cast<unsigned long long>(padding));
  if (only == "placements") {
    report_placements(package, directory, small_files);
    fs::remove_all(directory);
    return 0;
  }

  // the manifest is signed once; the server streams the package from the disk cache
  std::string package_bytes = testing::read_file(package);
  std::string manifest_text;
  testing::Handler files = file_handler(package);
  testing::LoopbackServer server([&](testing::Connection& c) {
    if (c.request().target == "/channel/darwin-x86_64.json") {
      c.respond(200, "OK", manifest_text);
    } else {
      files(c);
    }
  });
  manifest_text = testing::manifest_json(
      testing::signed_manifest(package_bytes, server.url("/Velmarion.app.tar.gz"), "bench"));
  package_bytes.clear();
  package_bytes.shrink_to_fit();

  fs::path home = directory / "home";
  fs::path tmp = directory / "tmp";
  fs::path by_hand_home = directory / "by-hand-home";
  fs::create_directories(tmp);
  fs::create_directories(by_hand_home / "Applications");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  ::setenv("VELMARION_INSTALLER_CHANNEL_URL", server.url("/channel").c_str(), 1);
  ::setenv(testing::LAUNCH_MARK_VARIABLE, (directory / "launched").c_str(), 1);
  std::string self = fs::read_symlink("/proc/self/exe");
  std::string ca = testing::material("test-ca.pem");

  const fs::path stamps_file = directory / "stamps";
  ::setenv("VELMARION_BENCH_STAMPS", stamps_file.c_str(), 1);
  const bool detail = std::getenv("VELMARION_BENCH_DETAIL") != nullptr;

  // until Finished: the installed application runs and the screen says so, which is what the
  // user waits for; the workspace (the 300 MB package with it) is removed after that
  std::vector<double> ours_finished, ours_returned, by_hand_flushing, by_hand;
  FlushTimes flushes;
  for (int round = 0; round < rounds; ++round) {
    fs::remove_all(home);
    const CpuTimes cpu_before = CpuTimes::now();
    const auto start = std::chrono::steady_clock::now();
    if (run_timed(self, {"--client"}) < 0) return 1;
    const CpuTimes cpu_ours = CpuTimes::now() - cpu_before;
    long long finished_ns = 0, returned_ns = 0;
    std::string stage_stamps;
    {
      std::ifstream in(stamps_file);
      in >> finished_ns >> returned_ns;
      std::getline(in, stage_stamps);
    }
    const auto since_start = [&](long long ns) {
      return std::chrono::duration<double>(std::chrono::steady_clock::time_point(
                                               std::chrono::nanoseconds(ns)) - start).count();
    };
    ours_finished.push_back(since_start(finished_ns));
    ours_returned.push_back(since_start(returned_ns));

    // by hand, the two references in turns, so that neither always follows the other
    double flushing_seconds = 0, plain_seconds = 0;
    for (bool flushing : {round % 2 == 0, round % 2 != 0}) {
      const ByHand run = install_by_hand(ca, server.url("/Velmarion.app.tar.gz"), directory,
                                         by_hand_home, flushing);
      if (run.total < 0) return 1;
      (flushing ? flushing_seconds : plain_seconds) = run.total;
      if (detail) {
        std::string steps = "curl " + seconds_text(run.curl);
        if (flushing) steps += ", sync " + seconds_text(run.sync);
        steps += ", tar " + seconds_text(run.tar) + ", mv " + seconds_text(run.mv);
        std::printf("  by hand%s: %s; cpu %s\n", flushing ? " with sync" : "", steps.c_str(),
                    run.cpu.text().c_str());
      }
    }
    by_hand_flushing.push_back(flushing_seconds);
    by_hand.push_back(plain_seconds);
    std::printf("round %d: ours %.3f s until Finished, %.3f s until returned; by hand %.3f s with "
                "sync, %.3f s without\n",
                round + 1, ours_finished.back(), ours_returned.back(), by_hand_flushing.back(),
                by_hand.back());
    if (detail) {
      std::printf("  ours, stages from its start:%s\n", stage_stamps.c_str());
      std::printf("  cpu ours: %s\n", cpu_ours.text().c_str());
    }
    time_flushes(package, directory, round, flushes);
    std::printf("  flushes alone: syncfs %.3f s, fsync of each file and folder %.3f s, fdatasync "
                "of each file %.3f s, folder %.3f s\n",
                flushes.syncfs.back(), flushes.each.back(), flushes.each_data.back(),
                flushes.folder.back());
    std::fflush(stdout);
  }
  std::printf("median ours until Finished (verified, flushed, placed, launched): %.3f s\n",
              median(ours_finished));
  std::printf("median ours until the pipeline returned (workspace removed):      %.3f s\n",
              median(ours_returned));
  std::printf("median by hand with sync (curl -o, sync FILE, tar -xzf, sync -f DIR, mv, "
              "sync -f DIR): %.3f s\n",
              median(by_hand_flushing));
  std::printf("median by hand (curl -o, tar -xzf, mv):                           %.3f s\n",
              median(by_hand));
  const double finished = median(ours_finished), returned = median(ours_returned);
  std::printf("ratio ours until returned / by hand with sync: %.3f\n", returned / median(by_hand_flushing));
  std::printf("ratio ours until returned / by hand:           %.3f\n", returned / median(by_hand));
  std::printf("ratio ours until Finished / by hand:           %.3f\n", finished / median(by_hand));
  std::printf("ratio ours until Finished / by hand with sync: %.3f\n", finished / median(by_hand_flushing));
  std::printf("median flush of the bundle, one syncfs:               %.3f s\n",
              median(flushes.syncfs));
  std::printf("median flush of the bundle, fsync of each file/folder: %.3f s\n",
              median(flushes.each));
  std::printf("median flush of the bundle, fdatasync of each file:     %.3f s\n",
              median(flushes.each_data));
  std::printf("median flush of a folder after a rename:               %.3f s\n",
              median(flushes.folder));
  // the placement's look at the running processes, which it takes once per run
  std::vector<double> process_checks;
  std::size_t processes = 0;
  for (int turn = 0; turn < 20; ++turn) {
    process_checks.push_back(seconds_of([&]() -> Status {
      processes = system_process_list().running_executables().value_or(
          std::vector<fs::path>{}).size();
      return {};
    }));
  }
  std::printf("median look at the running processes (%zu of this user): %.6f s\n", processes,
              median(process_checks));
  report_placements(package, directory, small_files);
  fs::remove_all(directory);
  return 0;
}

}  // namespace
}  // namespace velmarion::bench

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--client") return velmarion::bench::install_client_main();
  return velmarion::bench::bench_main(argc, argv);
}
