// Download benchmark: the real download_package (verifier and flush included) of a random signed
// package from a loopback HTTPS server, against `curl -o FILE URL` plus a flush of FILE from the
// same server, alternating; and the by-hand sequence curl -o, sha256sum, minisign -Vm.
//
//   download_bench [--size 1GiB] [--rounds 5]
//
// The server runs in this process; each download runs in a child process of its own.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>

#include "package/download.hpp"
#include "support/bench_support.hpp"
#include "support/paths.hpp"

namespace velmarion::bench {
namespace {

namespace fs = std::filesystem;

int bench_main(int argc, char** argv) {
  std::uint64_t size = 1ull << 30;
  int rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--size") size = parse_size(argv[i + 1]);
    if (flag == "--rounds") rounds = std::stoi(argv[i + 1]);
  }
  fs::path directory = work_directory("download");
  fs::path package = directory / "package.bin";
  std::printf("making a signed package of %llu bytes in %s\n",
              static_cast<unsigned long long>(size), directory.c_str());
  InstallerManifest manifest = make_signed_package(package, size);
  std::ofstream(directory / "package.minisig") << signature_file_text(manifest);

  testing::LoopbackServer server(file_handler(package));
  std::string url = server.url("/package.bin");
  std::string self = fs::read_symlink("/proc/self/exe");
  std::string ca = testing::material("test-ca.pem");
  std::string public_key = testing::material("test-release.pub");
  fs::path ours_file = directory / "ours.tar.gz";
  fs::path curl_file = directory / "curl.tar.gz";

  // warm the page cache with the package
  run_timed("/usr/bin/cat", {package.string()});

  std::vector<double> ours, curl, by_hand;
  for (int round = 0; round < rounds; ++round) {
    fs::remove(ours_file);
    double t = run_timed(self, {"--client", url, std::to_string(size), manifest.sha256,
                                manifest.signature, ours_file.string()});
    if (t < 0) {
      std::fprintf(stderr, "our download failed\n");
      return 1;
    }
    ours.push_back(t);
    forget(ours_file);
    fs::remove(ours_file);

    fs::remove(curl_file);
    auto start = std::chrono::steady_clock::now();
    if (run_timed("/usr/bin/curl", {"-sS", "--cacert", ca, "-o", curl_file.string(), url}) < 0) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    flush_file(curl_file);
    curl.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    forget(curl_file);
    fs::remove(curl_file);

    // the sequence a user could run by hand instead: fetch, digest, signature
    start = std::chrono::steady_clock::now();
    bool ok = run_timed("/usr/bin/curl", {"-sS", "--cacert", ca, "-o", curl_file.string(), url}) >= 0 &&
              run_timed("/usr/bin/sha256sum", {curl_file.string()}) >= 0 &&
              run_timed("/usr/bin/minisign", {"-V", "-q", "-p", public_key, "-m", curl_file.string(),
                                              "-x", (directory / "package.minisig").string()}) >= 0;
    if (!ok) {
      std::fprintf(stderr, "the by-hand sequence failed\n");
      return 1;
    }
    by_hand.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    forget(curl_file);
    fs::remove(curl_file);
    std::printf("round %d: ours %.3f s, curl -o + flush %.3f s, by hand %.3f s\n", round + 1,
                ours.back(), curl.back(), by_hand.back());
    std::fflush(stdout);
  }
  double gb = static_cast<double>(size) / 1e9;
  double m_ours = median(ours), m_curl = median(curl), m_hand = median(by_hand);
  std::printf("median ours:               %.3f s (%.2f GB/s, verified, flushed)\n", m_ours, gb / m_ours);
  std::printf("median curl -o + flush:    %.3f s (%.2f GB/s, nothing verified)\n", m_curl, gb / m_curl);
  std::printf("median by hand:            %.3f s (curl -o, sha256sum, minisign -Vm)\n", m_hand);
  std::printf("by hand / ours:            %.2f\n", m_hand / m_ours);
  std::printf("ratio ours / (curl -o + flush): %.3f\n", m_ours / m_curl);
  fs::remove_all(directory);
  return 0;
}

}  // namespace
}  // namespace velmarion::bench

int main(int argc, char** argv) {
  if (argc == 7 && std::string(argv[1]) == "--client") {
    return velmarion::bench::download_client_main(argv + 2);
  }
  return velmarion::bench::bench_main(argc, argv);
}
