/*
 * Makes signed package manifests from the test release key and answers a loopback server's
 * requests with them. signed_manifest hashes and signs a package held in memory, manifest_json
 * turns the result into text, and the answer functions wrap text, bytes or a status in a Route
 * that owns what it sends. ReleaseService hands its route() to the server as the handler, which
 * picks one of the three public Routes by request target.
 */
#include "support/release_fixture.hpp"

#include <random>
#include <stdexcept>

#include "support/paths.hpp"
#include "support/signing.hpp"

namespace velmarion::testing {

std::string random_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  // Keeps the low eight bits of each draw. The C++ standard fixes the sequence of std::mt19937, so
  // a seed gives the same bytes on every platform.
  for (auto& byte : bytes) byte = static_cast<char>(generator() & 0xff);
  return bytes;
}

InstallerManifest signed_manifest(const std::string& package, const std::string& url,
                                  const std::string& version) {
  // Loaded on the first call and kept for later ones; a load that throws leaves it unset, so the
  // next call tries again.
  static const minisign::SecretKey key = load_secret_key(material("test-release.key"));
  InstallerManifest manifest;
  manifest.version = version;
  manifest.url = url;
  manifest.sha256 = sha256_hex(bytes_of(package));
  manifest.signature = manifest_signature_field(signature_file(sign(key, bytes_of(package))));
  manifest.size = package.size();
  return manifest;
}

std::string manifest_json(const InstallerManifest& manifest) {
  Result<std::string> json = write_manifest(manifest);
  if (!json) throw std::runtime_error(json.error().one_line());
  return std::move(*json);
}

void send_with_length(Connection& connection, const std::string& body, std::size_t write_size) {
  if (!connection.write_head(200, "OK", "Content-Length: " + std::to_string(body.size()) +
                                            "\r\nConnection: close\r\n")) {
    return;
  }
  // substr cuts the last piece to what is left: 150000 bytes go out as 65536, 65536 and 18928.
  // write_size must be above zero, or offset would not advance.
  for (std::size_t offset = 0; offset < body.size(); offset += write_size) {
    if (!connection.write(std::string_view(body).substr(offset, write_size))) return;
  }
}

void send_chunked(Connection& connection, const std::string& body, std::size_t chunk_size) {
  if (!connection.write_head(200, "OK", "Transfer-Encoding: chunked\r\nConnection: close\r\n")) {
    return;
  }
  for (std::size_t offset = 0; offset < body.size(); offset += chunk_size) {
    if (!connection.write_chunk(std::string_view(body).substr(offset, chunk_size))) return;
  }
  connection.write_chunk("");
}

Route manifest_answer(const InstallerManifest& manifest) {
  // The JSON is made here and not per request, so a manifest that cannot be written throws in the
  // caller, not inside the handler.
  return [text = manifest_json(manifest)](Connection& c) { c.respond(200, "OK", text); };
}

Route bytes_answer(std::string bytes) {
  return [bytes = std::move(bytes)](Connection& c) { send_with_length(c, bytes); };
}

Route status_answer(int status, std::string reason) {
  return [status, reason = std::move(reason)](Connection& c) { c.respond(status, reason, ""); };
}

// The Routes are declared before server_, so they exist before the handler can be called and are
// destroyed after the server.
ReleaseService::ReleaseService() : server_([this](Connection& c) { route(c); }) {}

int ReleaseService::package_requests() const {
  int count = 0;
  for (const Request& request : server_.requests()) count += request.target == PACKAGE_PATH;
  return count;
}

void ReleaseService::route(Connection& c) {
  const std::string& target = c.request().target;
  // A Route not yet set is false and falls through to the 404 below.
  if (target == "/channel/darwin-x86_64.json" && on_channel) return on_channel(c);
  if (target.starts_with("/api/v1/desktop/installer/latest?") && on_api) return on_api(c);
  if (target == PACKAGE_PATH && on_package) return on_package(c);
  c.respond(404, "Not Found", "");
}

}  // namespace velmarion::testing
