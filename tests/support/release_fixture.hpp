// A signed test release: package bytes, their manifest fields and a server handler that sends them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "release/manifest.hpp"
#include "support/loopback_server.hpp"

namespace velmarion::testing {

// `size` pseudo-random bytes (the same for the same seed).
std::string random_bytes(std::size_t size, std::uint32_t seed = 7);

// A manifest for `package` at `url`, signed (prehashed) with the test release key.
InstallerManifest signed_manifest(const std::string& package, const std::string& url,
                                  const std::string& version = "2.4.1");

// The manifest as the release service's JSON object.
std::string manifest_json(const InstallerManifest& manifest);

// Sends `body` with a Content-Length, in writes of `write_size` bytes.
void send_with_length(Connection& connection, const std::string& body,
                      std::size_t write_size = 65536);
// Sends `body` chunked, in chunks of `chunk_size` bytes, and ends it cleanly.
void send_chunked(Connection& connection, const std::string& body, std::size_t chunk_size = 65536);

}  // namespace velmarion::testing
