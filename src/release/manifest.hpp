// InstallerManifest: the release service's answer, its fields described once (MANIFEST_FIELDS),
// and how it is read, checked and written (fetching one is release/fetch.hpp, so that the reader
// stands without the transport).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// One field of the manifest. A text field is a JSON string; the size is a JSON integer written
// without fraction or exponent, from 0 to 2^64 - 1.
struct ManifestField {
  std::string_view name;                    // the JSON key
  std::string InstallerManifest::*text;     // where a text field is kept; null for the size
  std::uint64_t InstallerManifest::*count;  // where the size is kept; null for a text field
  bool (*valid_text)(std::string_view);     // the check of a text field
  bool (*valid_count)(std::uint64_t);       // the check of the size
  std::string_view refusal;                 // the message when the check fails
  FieldComparison comparison;
};

// The checks (pure, for the table below).
bool is_not_blank(std::string_view text);  // not empty, not only Unicode white space
bool is_package_size(std::uint64_t size);  // 1 to MAX_PACKAGE_SIZE
bool is_sha256_hex(std::string_view text);  // exactly 64 hexadecimal digits, either case

// The fields in their declared order, which is also their position in the array form.
inline constexpr std::array<ManifestField, 5> MANIFEST_FIELDS = {{
    {"version", &InstallerManifest::version, nullptr, is_not_blank, nullptr, VERSION_EMPTY_TEXT,
     FieldComparison::Exact},
    {"url", &InstallerManifest::url, nullptr, is_https_address, nullptr, URL_NOT_HTTPS_TEXT,
     FieldComparison::Exact},
    {"sha256", &InstallerManifest::sha256, nullptr, is_sha256_hex, nullptr, SHA256_INVALID_TEXT,
     FieldComparison::IgnoringAsciiCase},
    {"signature", &InstallerManifest::signature, nullptr, is_not_blank, nullptr,
     SIGNATURE_EMPTY_TEXT, FieldComparison::Omitted},
    {"size", nullptr, &InstallerManifest::size, nullptr, is_package_size, SIZE_INVALID_TEXT,
     FieldComparison::Exact},
}};

// The order in which the fields are checked (and reported), which is not their declared order:
// version, url, size, sha256, signature. Indices into MANIFEST_FIELDS.
inline constexpr std::array<std::size_t, 5> FIELD_CHECK_ORDER = {0, 1, 4, 2, 3};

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
