// velmarion-plutil: prints one string value of a property list, as
// `plutil -extract KEY raw -o - FILE` does on macOS. No other use is accepted.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "plist_file.hpp"

int main(int argc, char** argv) {
  if (argc != 7 || std::strcmp(argv[1], "-extract") != 0 || std::strcmp(argv[3], "raw") != 0 ||
      std::strcmp(argv[4], "-o") != 0 || std::strcmp(argv[5], "-") != 0) {
    std::fputs("usage: velmarion-plutil -extract KEY raw -o - FILE\n", stderr);
    return 2;
  }
  velmarion::tools::PlistString found = velmarion::tools::read_plist_string(argv[6], argv[2]);
  if (!found.ok()) {
    std::fprintf(stderr, "velmarion-plutil: %s\n", found.problem.c_str());
    return 1;
  }
  found.value.push_back('\n');
  if (std::fwrite(found.value.data(), 1, found.value.size(), stdout) != found.value.size() ||
      std::fflush(stdout) != 0) {
    std::fprintf(stderr, "velmarion-plutil: cannot write the value: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}
