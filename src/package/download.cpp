#include "package/download.hpp"

#include <algorithm>
#include <array>

#include "package/package_file.hpp"
#include "package/verifier.hpp"
#include "package/verifier_thread.hpp"
#include "settings.hpp"

namespace velmarion {
namespace {

using namespace download_message;

// 16 buffers of 128 KiB: enough for the hashing thread to fall behind a burst of reads.
constexpr std::size_t VERIFIER_RING_SLOTS = 16;

std::string text(std::string_view view) { return std::string(view); }

}  // namespace

Status download_package(HttpsClient& client, const InstallerManifest& manifest,
                        const std::filesystem::path& package_path, EventSender& events) {
  Result<minisign::Signature> verified = download_signed_package(
      client, manifest, package_path, events, settings::RELEASE_PUBLIC_KEY);
  if (!verified) return fail(std::move(verified.error()));
  return {};
}

Result<minisign::Signature> download_signed_package(HttpsClient& client,
                                                    const InstallerManifest& manifest,
                                                    const std::filesystem::path& package_path,
                                                    EventSender& events,
                                                    std::string_view public_key) {
  const std::uint64_t size = manifest.size;
  const std::uint64_t limit = std::min(size, MAX_PACKAGE_SIZE);

  Result<HttpResponse> response = client.get(manifest.url);
  if (!response) return fail(context(text(NO_RESPONSE_TEXT), std::move(response.error())));
  if (Status status = response->error_for_status(); !status) {
    return fail(context(text(STATUS_TEXT), std::move(status.error())));
  }
  if (auto announced = response->content_length(); announced && *announced != size) {
    return fail(text(LENGTH_MISMATCH_TEXT));
  }

  // a malformed or foreign signature stops the run before any file exists
  Result<PackageVerifier> verifier =
      PackageVerifier::prepare(manifest.sha256, manifest.signature, public_key);
  if (!verifier) return fail(std::move(verifier.error()));

  Result<PackageFile> file = PackageFile::create(package_path);
  if (!file) return fail(context(text(CREATE_TEXT), std::move(file.error())));

  events.send(stage::Downloading{0, size});

  // The digests run on a thread of their own over a small ring of read buffers, so hashing
  // overlaps with receiving and writing; each chunk still reaches the verifier once, in order,
  // after it was written.
  VerifierThread hashing(*verifier, DOWNLOAD_BUFFER_SIZE, VERIFIER_RING_SLOTS);
  hashing.start();
  std::uint64_t received = 0;
  std::uint64_t last_reported = 0;
  for (;;) {
    std::span<std::byte> buffer = hashing.acquire();
    Result<std::size_t> count = response->read(buffer);
    if (!count) return fail(context(text(READ_TEXT), std::move(count.error())));
    if (*count == 0) break;
    received += *count;
    // the chunk that crosses the limit is never written
    if (received > limit) return fail(text(TOO_LARGE_TEXT));
    std::span<const std::byte> chunk(buffer.data(), *count);
    if (Status written = file->write_all(chunk); !written) {
      return fail(context(text(WRITE_TEXT), std::move(written.error())));
    }
    hashing.submit(*count);
    if (received == size || received - last_reported >= PROGRESS_STEP) {
      events.send(stage::Downloading{received, size});
      last_reported = received;
    }
  }

  // flush before the verifier decides, so that a verified package is also a stored one
  if (Status flushed = file->flush_to_stable_storage(); !flushed) {
    return fail(context(text(FLUSH_TEXT), std::move(flushed.error())));
  }
  events.send(stage::Verifying{});
  if (received != size) return fail(text(INCOMPLETE_TEXT));
  hashing.drain();
  if (Status verified = verifier->finish(); !verified) return fail(std::move(verified.error()));
  return verifier->signature();
}

}  // namespace velmarion
