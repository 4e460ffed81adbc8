// The macOS application bundle's Info.plist and icon, made by the build's own bundle code: the
// plist says what macOS needs to start and show the installer, and the icon is the embedded image.
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/version.hpp"
#include "install/process.hpp"
#include "shell/icon.hpp"
#include "support/files.hpp"

namespace velmarion {
namespace {

const std::filesystem::path CONTENTS = VELMARION_BUNDLE_CONTENTS;

using testing::read_file;

std::uint32_t big_endian_32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  }
  return value;
}

struct PlistFree {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistRoot = std::unique_ptr<void, PlistFree>;

PlistRoot read_info_plist() {
  const std::string text = read_file(CONTENTS / "Info.plist");
  plist_t root = nullptr;
  plist_from_memory(text.data(), static_cast<std::uint32_t>(text.size()), &root);
  return PlistRoot(root);
}

std::optional<std::string> string_value(plist_t dict, const char* key) {
  plist_t item = plist_dict_get_item(dict, key);
  if (item == nullptr || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(item, &length);
  return std::string(text, length);
}

TEST(InfoPlist, ParsesAndHoldsTheKeysMacOsNeedsToStartAndShowTheInstaller) {
  PlistRoot root = read_info_plist();
  ASSERT_NE(root, nullptr) << "Info.plist does not parse";
  ASSERT_EQ(plist_get_node_type(root.get()), PLIST_DICT);
  const std::pair<const char*, std::string> expected[] = {
      {"CFBundleName", "Velmarion 安装器"},
      {"CFBundleDisplayName", "Velmarion 安装器"},
      {"CFBundleExecutable", "velmarion-installer"},
      {"CFBundleIdentifier", "com.dorvanek.velmarion-installer"},
      {"CFBundlePackageType", "APPL"},
      // the installer's one version, the one its User-Agent names
      {"CFBundleShortVersionString", std::string(INSTALLER_VERSION)},
      {"CFBundleVersion", std::string(INSTALLER_VERSION)},
      {"LSMinimumSystemVersion", "12.0"},
      {"CFBundleIconFile", "velmarion-installer.icns"},
  };
  for (const auto& [key, value] : expected) {
    EXPECT_EQ(string_value(root.get(), key), value) << key;
  }
  // sharp on Retina screens; the integrated GPU on dual-GPU Macs
  for (const char* key : {"NSHighResolutionCapable", "NSSupportsAutomaticGraphicsSwitching"}) {
    SCOPED_TRACE(key);
    plist_t flag = plist_dict_get_item(root.get(), key);
    ASSERT_NE(flag, nullptr);
    ASSERT_EQ(plist_get_node_type(flag), PLIST_BOOLEAN);
    std::uint8_t value = 0;
    plist_get_bool_val(flag, &value);
    EXPECT_TRUE(value);
  }
}

// The size of the image in an icon element's data: a PNG's IHDR or a JPEG 2000 file's ihdr box.
std::optional<std::pair<std::uint32_t, std::uint32_t>> image_size(std::string_view data) {
  constexpr std::string_view PNG_SIGNATURE("\x89PNG\r\n\x1a\n", 8);
  constexpr std::string_view JP2_SIGNATURE("\0\0\0\x0cjP  \r\n\x87\n", 12);
  if (data.starts_with(PNG_SIGNATURE) && data.size() >= 24 && data.substr(12, 4) == "IHDR") {
    return std::pair{big_endian_32(data, 16), big_endian_32(data, 20)};
  }
  if (!data.starts_with(JP2_SIGNATURE)) return std::nullopt;
  // boxes: 4-byte length, 4-byte type; the header box jp2h holds ihdr (height, then width)
  for (std::size_t at = 0; at + 8 <= data.size();) {
    const std::uint32_t length = big_endian_32(data, at);
    const std::string_view type = data.substr(at + 4, 4);
    if (type == "jp2h") {
      at += 8;
      continue;
    }
    if (type == "ihdr" && at + 16 <= data.size()) {
      return std::pair{big_endian_32(data, at + 12), big_endian_32(data, at + 8)};
    }
    if (length < 8) return std::nullopt;
    at += length;
  }
  return std::nullopt;
}

TEST(BundleIcon, HoldsTheEmbeddedImageAt512By512) {
  const std::string icns = read_file(CONTENTS / "Resources" / "velmarion-installer.icns");
  ASSERT_GE(icns.size(), 8u);
  ASSERT_EQ(icns.substr(0, 4), "icns");
  ASSERT_EQ(big_endian_32(icns, 4), icns.size()) << "the family's length is the file's";
  std::optional<std::string_view> large;
  for (std::size_t at = 8; at < icns.size();) {
    // an element: its 4-character type, then its length including these 8 bytes
    ASSERT_LE(at + 8, icns.size()) << "element header cut off at " << at;
    const std::uint32_t length = big_endian_32(icns, at + 4);
    ASSERT_GE(length, 8u);
    ASSERT_LE(at + length, icns.size()) << "element runs past the end at " << at;
    if (icns.substr(at, 4) == "ic09") large = std::string_view(icns).substr(at + 8, length - 8);
    at += length;
  }
  ASSERT_TRUE(large) << "no 512 × 512 element (ic09)";
  EXPECT_EQ(image_size(*large), (std::pair<std::uint32_t, std::uint32_t>{512, 512}));

  // The element's pixels are the embedded image's, as icnsutils reads them back.
  testing::ScratchDir scratch("velmarion-icns-");
  auto extracted = run_child(VELMARION_ICNS2PNG,
                             {"-x", "-o", scratch.path().string(),
                              (CONTENTS / "Resources" / "velmarion-installer.icns").string()},
                             StreamMode::Null, StreamMode::Capture, StreamMode::Capture);
  ASSERT_TRUE(extracted) << extracted.error().one_line();
  ASSERT_TRUE(extracted->success()) << extracted->out << extracted->err;
  const auto png = scratch.path() / "velmarion-installer_512x512x32.png";
  auto decoded = decode_png_rgba(read_file(png));
  ASSERT_TRUE(decoded) << decoded.error().one_line();
  const IconImage embedded = load_embedded_icon();
  EXPECT_EQ(decoded->width, embedded.width);
  EXPECT_EQ(decoded->height, embedded.height);
  EXPECT_TRUE(decoded->pixels == embedded.pixels);
}

}  // namespace
}  // namespace velmarion
