// InstallerManifest: the release service's answer, how it is read and checked (fetching one is
// release/fetch.hpp, so that the reader stands without the transport).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "package/package_check.hpp"

namespace velmarion {

struct InstallerManifest {
  std::string version;    // exactly as received, not trimmed
  std::string url;        // HTTPS address of the package
  std::string sha256;     // 64 hexadecimal digits, either case
  std::string signature;  // Base64 of a minisign signature file, not trimmed
  std::uint64_t size = 0;  // exact package size in bytes
  friend bool operator==(const InstallerManifest&, const InstallerManifest&) = default;
};

// The package the manifest describes, as the download and its check take it.
PackageDescription package_of(const InstallerManifest& manifest);

// Reads a complete body under the strict JSON rules (an object with the five keys, or an array
// of the five values in order). Fails with "error decoding response body".
Result<InstallerManifest> parse_manifest(std::string_view body);

// Fails with the message of the first check that fails.
Status validate_manifest(const InstallerManifest& manifest);

}  // namespace velmarion
