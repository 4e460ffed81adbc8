// InstallerManifest: the release service's answer, its fields described once (MANIFEST_FIELDS),
// and how it is read, checked and written (fetching one is release/fetch.hpp, so that the reader
// stands without the transport).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.hpp"
#include "net/address_rule.hpp"
#include "package/package_check.hpp"
#include "release/texts.hpp"

namespace velmarion {

// The package part (url, sha256, signature, size) is what the download takes, as it is.
struct InstallerManifest : PackageDescription {
  std::string version;  // exactly as received, not trimmed
  friend bool operator==(const InstallerManifest&, const InstallerManifest&) = default;
};

// How `velmarion-release check` treats a field when it reports a release and compares the
// channel's with the API's.
enum class FieldComparison : std::uint8_t {
  Exact,
  IgnoringAsciiCase,
  Omitted,  // neither reported nor compared (the signature: its key id and comment are)
};

// Where a text field is kept and its check; a text field is a JSON string.
struct TextSlot {
  std::string InstallerManifest::*member;
  bool (*valid)(std::string_view);
};
// Where the size is kept and its check; the size is a JSON integer written without fraction or
// exponent, from 0 to 2^64 - 1.
struct CountSlot {
  std::uint64_t InstallerManifest::*member;
  bool (*valid)(std::uint64_t);
};

// One field of the manifest.
struct ManifestField {
  std::string_view name;  // the JSON key
  std::variant<TextSlot, CountSlot> slot;
  std::string_view refusal;  // the message when the check fails
  FieldComparison comparison;
};

// The checks (pure, for the table below).
bool is_not_blank(std::string_view text);  // not empty, not only Unicode white space
bool is_package_size(std::uint64_t size);  // 1 to MAX_PACKAGE_SIZE
bool is_sha256_hex(std::string_view text);  // exactly 64 hexadecimal digits, either case

// The fields in their declared order, which is also their position in the array form.
inline constexpr std::array<ManifestField, 5> MANIFEST_FIELDS = {{
    {"version", TextSlot{&InstallerManifest::version, is_not_blank}, VERSION_EMPTY_TEXT,
     FieldComparison::Exact},
    {"url", TextSlot{&InstallerManifest::url, is_https_address}, URL_NOT_HTTPS_TEXT,
     FieldComparison::Exact},
    {"sha256", TextSlot{&InstallerManifest::sha256, is_sha256_hex}, SHA256_INVALID_TEXT,
     FieldComparison::IgnoringAsciiCase},
    {"signature", TextSlot{&InstallerManifest::signature, is_not_blank}, SIGNATURE_EMPTY_TEXT,
     FieldComparison::Omitted},
    {"size", CountSlot{&InstallerManifest::size, is_package_size}, SIZE_INVALID_TEXT,
     FieldComparison::Exact},
}};

// Calls `use` with `manifest`'s value of `field` (a std::string or a std::uint64_t, const where
// `manifest` is) and the field's slot; returns what `use` returns.
template <class Manifest, class Use>
decltype(auto) visit_field(const ManifestField& field, Manifest& manifest, Use&& use) {
  return std::visit(
      [&](const auto& slot) -> decltype(auto) { return use(manifest.*slot.member, slot); },
      field.slot);
}

// The position in MANIFEST_FIELDS of the field called `name`; past the end for none.
constexpr std::size_t field_index(std::string_view name) {
  std::size_t index = 0;
  while (index < MANIFEST_FIELDS.size() && MANIFEST_FIELDS[index].name != name) ++index;
  return index;
}

// The order in which the fields are checked (and reported), which is not their declared order.
// Indices into MANIFEST_FIELDS.
inline constexpr std::array<std::size_t, MANIFEST_FIELDS.size()> FIELD_CHECK_ORDER = {
    field_index("version"), field_index("url"), field_index("size"), field_index("sha256"),
    field_index("signature")};

// Every field is checked, and each once.
constexpr bool checks_every_field_once() {
  std::array<std::size_t, MANIFEST_FIELDS.size()> checks{};
  for (const std::size_t index : FIELD_CHECK_ORDER) {
    if (index >= checks.size()) return false;
    ++checks[index];
  }
  return std::all_of(checks.begin(), checks.end(), [](std::size_t count) { return count == 1; });
}
static_assert(checks_every_field_once());

// Whether `manifest`'s value of `field` passes the field's check.
bool passes(const ManifestField& field, const InstallerManifest& manifest);

// `manifest`'s value of `field` as text: a text field as it is, the size in decimal.
std::string value_text(const ManifestField& field, const InstallerManifest& manifest);

// Reads a complete body under the strict JSON rules (an object with the five keys, or an array
// of the five values in order). Fails with "error decoding response body".
Result<InstallerManifest> parse_manifest(std::string_view body);

// Fails with the message of the first check that fails, in FIELD_CHECK_ORDER.
Status validate_manifest(const InstallerManifest& manifest);

// The manifest as the release service's JSON object, the fields in their declared order, with
// `indent` spaces per level (-1: all on one line). Fails when a text is not UTF-8.
Result<std::string> write_manifest(const InstallerManifest& manifest, int indent = -1);

}  // namespace velmarion
