// Fuzzes PackageVerifier::prepare: the signature field (trimming, Base64, UTF-8, the signature
// file's lines) and the public key text. The first byte picks what the rest of the input is:
//   0: the manifest's signature field as it arrives, checked against the test release key;
//   1: the text of a signature file, Base64-encoded here so that the fuzzer reaches the parser;
//   2: a public key text (up to its first line feed) and then a signature field.
// A prepared verifier then decides over an empty package, whose digest the expected one is, so
// that the signature checks run too. Every refusal must carry one of the verifier's own messages.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "package/base64.hpp"
#include "package/texts.hpp"
#include "package/verifier.hpp"

namespace {

constexpr std::string_view SHA256_OF_NOTHING =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

bool is_own_message(const std::string& message) {
  using namespace velmarion;
  constexpr std::array<std::string_view, 7> known = {
      RELEASE_KEY_INVALID_TEXT,      SIGNATURE_BASE64_INVALID_TEXT, SIGNATURE_ENCODING_INVALID_TEXT,
      SIGNATURE_FORMAT_INVALID_TEXT, SIGNATURE_START_FAILED_TEXT,   SHA256_MISMATCH_TEXT,
      SIGNATURE_MISMATCH_TEXT};
  for (std::string_view text : known) {
    if (message == text) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string key(VELMARION_TEST_PUBLIC_KEY);
  std::string field;
  switch (data[0] % 3) {
    case 0:
      field = rest;
      break;
    case 1:
      field = velmarion::encode_base64(std::as_bytes(std::span(rest.data(), rest.size())));
      break;
    default: {
      const std::size_t line_feed = rest.find('\n');
      key = rest.substr(0, line_feed);
      field = line_feed == std::string_view::npos ? std::string() : rest.substr(line_feed + 1);
      break;
    }
  }

  auto verifier = velmarion::PackageVerifier::prepare(SHA256_OF_NOTHING, field, key);
  if (!verifier) {
    if (!is_own_message(verifier.error().outermost())) std::abort();
    return 0;
  }
  auto decided = verifier->finish();
  if (!decided && !is_own_message(decided.error().outermost())) std::abort();
  return 0;
}
