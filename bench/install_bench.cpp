// Install benchmark: a whole installation by the real pipeline (lookup, download with verification
// and flush, unpack, bundle checks, placement, launch) of a package of a few hundred MB, against
// what a user could do by hand without verifying anything: curl -o, tar -xzf, mv.
//
//   install_bench [--padding 300MiB] [--rounds 5]
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <fstream>
#include <string>

#include "install/process.hpp"
#include "release/pipeline.hpp"
#include "support/bench_support.hpp"
#include "support/bundle_fixture.hpp"
#include "support/paths.hpp"
#include "support/release_fixture.hpp"

namespace velmarion::bench {
namespace {

namespace fs = std::filesystem;

// Child mode: one installation with the environment the parent set.
int install_client_main() {
  auto [sender, receiver] = make_event_channel();
  // A watcher stamps each stage as it begins.
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  std::atomic<bool> done{false};
  std::string stamps;
  std::thread watcher([&, &receiver = receiver] {
    static const char* const names[] = {"preparing", "downloading", "verifying", "installing",
                                        "launching", "finished", "failed"};
    std::size_t last = 99;
    while (!done) {
      TryReceive received = receiver.try_receive();
      if (auto* event = std::get_if<InstallerEvent>(&received)) {
        if (event->stage.index() == last) continue;
        last = event->stage.index();
        char line[64];
        std::snprintf(line, sizeof line, " %s %.3f", names[last],
                      std::chrono::duration<double>(Clock::now() - start).count());
        stamps += line;
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
  });
  Status result = run_install_pipeline(sender);
  double end = std::chrono::duration<double>(Clock::now() - start).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  done = true;
  watcher.join();
  if (!result) {
    std::fprintf(stderr, "installation failed: %s\n", result.error().one_line().c_str());
    return 1;
  }
  if (std::getenv("VELMARION_BENCH_DETAIL")) std::fprintf(stderr, "  ours:%s end %.3f\n", stamps.c_str(), end);
  return 0;
}

// A valid Velmarion.app package holding `padding` random bytes in its resources.
void make_package(const fs::path& package, std::uint64_t padding, const fs::path& directory) {
  fs::path stage = directory / "stage";
  fs::create_directories(stage);
  fs::path bundle = testing::write_bundle(stage);
  fs::create_directories(bundle / "Contents" / "Resources");
  fs::path blob = bundle / "Contents" / "Resources" / "assets.bin";
  make_signed_package(blob, padding);  // random bytes; the signature is not needed here
  auto tar = run_child("/usr/bin/tar", {"-czf", package.string(), "-C", stage.string(), "Velmarion.app"},
                       StreamMode::Null, StreamMode::Null, StreamMode::Inherit);
  if (!tar || !tar->success()) throw std::runtime_error("tar failed");
  fs::remove_all(stage);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int bench_main(int argc, char** argv) {
  std::uint64_t padding = 300ull << 20;
  int rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--padding") padding = parse_size(argv[i + 1]);
    if (flag == "--rounds") rounds = std::stoi(argv[i + 1]);
  }
  fs::path directory = work_directory("install");
  fs::path package = directory / "Velmarion.app.tar.gz";
  make_package(package, padding, directory);
  std::uint64_t size = fs::file_size(package);
  std::printf("package of %llu bytes\n", static_cast<unsigned long long>(size));

  // the manifest is signed once; the server streams the package from the disk cache
  std::string package_bytes = read_file(package);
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

  std::vector<double> ours, by_hand;
  for (int round = 0; round < rounds; ++round) {
    fs::remove_all(home);
    double t = run_timed(self, {"--client"});
    if (t < 0) return 1;
    ours.push_back(t);

    fs::remove_all(by_hand_home / "Applications" / "Velmarion.app");
    fs::path unpacked = directory / "by-hand";
    fs::remove_all(unpacked);
    fs::create_directories(unpacked);
    fs::path fetched = directory / "fetched.tar.gz";
    auto start = std::chrono::steady_clock::now();
    bool ok = run_timed("/usr/bin/curl", {"-sS", "--cacert", ca, "-o", fetched.string(),
                                          server.url("/Velmarion.app.tar.gz")}) >= 0 &&
              run_timed("/usr/bin/tar", {"-xzf", fetched.string(), "-C", unpacked.string()}) >= 0 &&
              run_timed("/usr/bin/mv", {(unpacked / "Velmarion.app").string(),
                                        (by_hand_home / "Applications" / "Velmarion.app").string()}) >= 0;
    if (!ok) return 1;
    by_hand.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    fs::remove(fetched);
    std::printf("round %d: ours %.3f s, by hand %.3f s\n", round + 1, ours.back(), by_hand.back());
    std::fflush(stdout);
  }
  std::printf("median ours (verified, flushed, launched): %.3f s\n", median(ours));
  std::printf("median by hand (curl -o, tar -xzf, mv):    %.3f s\n", median(by_hand));
  std::printf("ratio ours / by hand: %.3f\n", median(ours) / median(by_hand));
  fs::remove_all(directory);
  return 0;
}

}  // namespace
}  // namespace velmarion::bench

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--client") return velmarion::bench::install_client_main();
  return velmarion::bench::bench_main(argc, argv);
}
