// A signed test release: package bytes, their manifest fields, and a loopback release service
// that serves them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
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

// One answer of the release service.
using Route = std::function<void(Connection&)>;
// The manifest as JSON, with status 200.
Route manifest_answer(const InstallerManifest& manifest);
// `bytes` with a Content-Length.
Route bytes_answer(std::string bytes);
// An empty body with `status` and `reason`.
Route status_answer(int status, std::string reason);

// A release service on the loopback address: the channel at /channel, the API at /api and the
// package at PACKAGE_PATH. Each route answers 404 until a test gives it an answer; answers are
// given before the request that takes them.
class ReleaseService {
 public:
  static constexpr std::string_view PACKAGE_PATH = "/files/Velmarion.app.tar.gz";

  ReleaseService();

  // "https://127.0.0.1:PORT" + path.
  std::string url(std::string_view path) const { return server_.url(path); }
  std::string channel() const { return url("/channel"); }
  std::string api() const { return url("/api"); }
  std::string package_url() const { return url(PACKAGE_PATH); }
  std::vector<Request> requests() const { return server_.requests(); }
  int package_requests() const;

  Route on_channel, on_api, on_package;

 private:
  void route(Connection& connection);

  LoopbackServer server_;
};

}  // namespace velmarion::testing
