#include "package/download.hpp"

#include "package/package_check.hpp"
#include "package/package_file.hpp"
#include "package/texts.hpp"
#include "package/verifier_thread.hpp"

namespace velmarion {
namespace {

// 16 buffers of 128 KiB: enough for the hashing thread to fall behind a burst of reads.
constexpr std::size_t VERIFIER_RING_SLOTS = 16;

}  // namespace

Result<minisign::Signature> download_package(HttpsClient& client,
                                             const PackageDescription& package,
                                             std::string_view public_key,
                                             const std::filesystem::path& package_path,
                                             EventSender& events) {
  const std::uint64_t size = package.size;

  HttpResponse response =
      TRY(client.get(package.url).map_error(in_context(NO_RESPONSE_TEXT)));
  TRY(response.error_for_status().map_error(in_context(STATUS_TEXT)));
  if (auto announced = response.content_length(); announced && *announced != size) {
    return fail(LENGTH_MISMATCH_TEXT);
  }

  // a malformed or foreign signature stops the run before any file exists
  PackageCheck check = TRY(PackageCheck::prepare(package, public_key));

  PackageFile file =
      TRY(PackageFile::create(package_path).map_error(in_context(CREATE_TEXT)));

  events.send(stage::Downloading{0, size});

  // The digests run on a thread of their own over a small ring of read buffers, so hashing
  // overlaps with receiving and writing; each chunk still reaches the verifier once, in order,
  // after it was written.
  VerifierThread hashing(check.verifier(), DOWNLOAD_BUFFER_SIZE, VERIFIER_RING_SLOTS);
  hashing.start();
  std::uint64_t last_reported = 0;
  for (;;) {
    std::span<std::byte> buffer = hashing.acquire();
    const std::size_t count =
        TRY(response.read(buffer).map_error(in_context(READ_TEXT)));
    if (count == 0) break;
    // the chunk that crosses the size is never written
    TRY(check.count(count));
    TRY(file.write_all(std::span<const std::byte>(buffer.data(), count))
            .map_error(in_context(WRITE_TEXT)));
    hashing.submit(count);
    const std::uint64_t received = check.received();
    if (received == size || received - last_reported >= PROGRESS_STEP) {
      events.send(stage::Downloading{received, size});
      last_reported = received;
    }
  }

  // flush before the check decides, so that a verified package is also a stored one
  TRY(file.flush_to_stable_storage().map_error(in_context(FLUSH_TEXT)));
  events.send(stage::Verifying{});
  hashing.drain();
  TRY(check.finish());
  return check.verifier().signature();
}

}  // namespace velmarion
