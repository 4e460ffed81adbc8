#include "support/release_fixture.hpp"

#include <nlohmann/json.hpp>

#include <random>

#include "support/paths.hpp"
#include "support/signing.hpp"

namespace velmarion::testing {

std::string random_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(generator() & 0xff);
  return bytes;
}

InstallerManifest signed_manifest(const std::string& package, const std::string& url,
                                  const std::string& version) {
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
  nlohmann::json object = {{"version", manifest.version}, {"url", manifest.url},
                           {"sha256", manifest.sha256},   {"signature", manifest.signature},
                           {"size", manifest.size}};
  return object.dump();
}

void send_with_length(Connection& connection, const std::string& body, std::size_t write_size) {
  if (!connection.write_head(200, "OK", "Content-Length: " + std::to_string(body.size()) +
                                            "\r\nConnection: close\r\n")) {
    return;
  }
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

}  // namespace velmarion::testing
