// Fuzzes the manifest reader and its checks with arbitrary response bodies. Besides not
// crashing, an accepted body must hold nothing a strict JSON writer refuses (its texts are valid
// UTF-8) and must read back to the same manifest once written out again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "release/manifest.hpp"
#include "release/texts.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using velmarion::InstallerManifest;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto parsed = velmarion::parse_manifest(body);
  if (!parsed) {
    if (parsed.error().one_line() != velmarion::DECODE_ERROR_TEXT) std::abort();
    return 0;
  }
  if (body.find('\0') != std::string_view::npos) std::abort();
  (void)velmarion::validate_manifest(*parsed);

  // the writer refuses text that is not UTF-8: the reader must never have let it through
  auto written = velmarion::write_manifest(*parsed);
  if (!written) std::abort();
  auto again = velmarion::parse_manifest(*written);
  if (!again || !(*again == *parsed)) std::abort();
  return 0;
}
