/*
 * Converts minisign public keys and signature files between text and fixed-size structs. Parsing
 * decodes each Base64 field to an exact length and only then cuts it up at fixed offsets;
 * formatting fills a buffer at the same offsets and encodes it. The length check in decode_field
 * is what lets the helpers below index the bytes without checks of their own.
 */
#include "package/minisign_format.hpp"

#include <algorithm>
#include <span>

#include "package/base64.hpp"

namespace velmarion::minisign {
namespace {

// The ASCII letters of the two-byte algorithm mark: 0x45 0x44 is "ED", 0x45 0x64 is "Ed".
constexpr std::byte E{0x45};
constexpr std::byte D_UPPER{0x44};
constexpr std::byte D_LOWER{0x64};

constexpr std::size_t ALGORITHM_SIZE = 2;

// Lines separated by LF; a CR right before an LF belongs to the line break, not to the line. A
// final LF ends the last line rather than starting an empty one.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text`, so they are valid only as long as the caller's buffer is.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      // After a final LF, start equals the size and nothing is added: "a\r\nb\n" gives "a" and
      // "b". An empty line in the middle is kept, so line numbers stay true.
      if (start < text.size()) lines.push_back(text.substr(start));
      return lines;
    }
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
}

// Decodes one Base64 field that must hold exactly `size` bytes.
Result<std::vector<std::byte>> decode_field(std::string_view text, std::size_t size,
                                            const char* what) {
  std::vector<std::byte> bytes =
      TRY(decode_base64(text).map_error(in_context(std::string("invalid ") + what)));
  // Well-formed Base64 can still carry the wrong number of bytes, and an empty text decodes to
  // none, so the size is settled before a field is read.
  if (bytes.size() != size) {
    return fail(std::string(what) + " must decode to " + std::to_string(size) + " bytes, not " +
                std::to_string(bytes.size()));
  }
  return bytes;
}

// Copies N bytes from `offset`. The caller guarantees that they lie within `bytes`; in a public
// key the last field starts at 2 + 8 = 10 and ends at 42, the whole buffer.
template <std::size_t N>
std::array<std::byte, N> take(std::span<const std::byte> bytes, std::size_t offset) {
  std::array<std::byte, N> out{};
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
  return out;
}

// The reverse of take. It overwrites in place, so the vector must already have its full size.
template <std::size_t N>
void put(std::vector<std::byte>& bytes, std::size_t offset, const std::array<std::byte, N>& field) {
  std::copy(field.begin(), field.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

bool is_algorithm(std::span<const std::byte> bytes, std::byte second) {
  return bytes[0] == E && bytes[1] == second;
}

// Both marks are accepted here, for keys and signatures alike; PackageVerifier::prepare is what
// turns legacy signatures away.
Result<Algorithm> read_algorithm(std::span<const std::byte> bytes, const char* what) {
  if (is_algorithm(bytes, D_UPPER)) return Algorithm::Prehashed;
  if (is_algorithm(bytes, D_LOWER)) return Algorithm::Legacy;
  return fail(std::string("unsupported ") + what + " algorithm");
}

std::byte algorithm_byte(Algorithm algorithm) {
  return algorithm == Algorithm::Prehashed ? D_UPPER : D_LOWER;
}

std::span<const std::byte> text_bytes(std::string_view text) {
  return std::as_bytes(std::span<const char>(text.data(), text.size()));
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  const auto bytes = TRY(decode_field(text, PUBLIC_KEY_SIZE, "public key"));
  const auto algorithm = TRY(read_algorithm(bytes, "public key"));
  return PublicKey{algorithm, take<KEY_ID_SIZE>(bytes, ALGORITHM_SIZE),
                   take<ED25519_PUBLIC_KEY_SIZE>(bytes, ALGORITHM_SIZE + KEY_ID_SIZE)};
}

std::string format_public_key(const PublicKey& key) {
  std::vector<std::byte> bytes(PUBLIC_KEY_SIZE);
  bytes[0] = E;
  bytes[1] = algorithm_byte(key.algorithm);
  put(bytes, ALGORITHM_SIZE, key.key_id);
  put(bytes, ALGORITHM_SIZE + KEY_ID_SIZE, key.key);
  return encode_base64(bytes);
}

std::string format_public_key_file(const PublicKey& key) {
  return std::string(UNTRUSTED_COMMENT_PREFIX) + "minisign public key " + key_id_text(key.key_id) +
         "\n" + format_public_key(key) + "\n";
}

Result<Signature> parse_signature_file(std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text);
  // Checked before lines[1] to lines[3] are indexed. The fourth line counts even without an LF at
  // its end.
  if (lines.size() < 4) {
    return fail("signature file has fewer than 4 lines");
  }
  const auto signature_line =
      TRY(decode_field(lines[1], SIGNATURE_LINE_SIZE, "signature line"));
  const auto algorithm = TRY(read_algorithm(signature_line, "signature"));
  // The prefix ends in a space, so that space is required too; a line of just the prefix gives an
  // empty trusted comment.
  if (!lines[2].starts_with(TRUSTED_COMMENT_PREFIX)) {
    return fail("line 3 does not begin with \"trusted comment: \"");
  }
  const auto global = TRY(decode_field(lines[3], ED25519_SIGNATURE_SIZE, "global signature"));
  // The comment is copied into a string of its own because the lines only borrow from `text`.
  return Signature{algorithm, take<KEY_ID_SIZE>(signature_line, ALGORITHM_SIZE),
                   take<ED25519_SIGNATURE_SIZE>(signature_line, ALGORITHM_SIZE + KEY_ID_SIZE),
                   std::string(lines[2].substr(TRUSTED_COMMENT_PREFIX.size())),
                   take<ED25519_SIGNATURE_SIZE>(global, 0)};
}

std::string format_signature_file(const Signature& signature, std::string_view untrusted_comment) {
  std::vector<std::byte> line(SIGNATURE_LINE_SIZE);
  line[0] = E;
  line[1] = algorithm_byte(signature.algorithm);
  put(line, ALGORITHM_SIZE, signature.key_id);
  put(line, ALGORITHM_SIZE + KEY_ID_SIZE, signature.signature);
  std::string text;
  text.append(UNTRUSTED_COMMENT_PREFIX).append(untrusted_comment).append("\n");
  text.append(encode_base64(line)).append("\n");
  text.append(TRUSTED_COMMENT_PREFIX).append(signature.trusted_comment).append("\n");
  text.append(encode_base64(signature.global_signature)).append("\n");
  return text;
}

// The comment goes in without its prefix or line break, so a 5-byte comment makes a message of 64
// + 5 = 69 bytes.
std::vector<std::byte> global_signature_message(const Signature& signature) {
  std::vector<std::byte> message(signature.signature.begin(), signature.signature.end());
  const auto comment = text_bytes(signature.trusted_comment);
  message.insert(message.end(), comment.begin(), comment.end());
  return message;
}

std::string key_id_text(const KeyId& key_id) {
  constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string text;
  // Last byte first, because the id is little-endian: bytes 01 02 03 04 05 06 07 08 give
  // "0807060504030201".
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
    const auto value = std::to_integer<unsigned>(*it);
    text += DIGITS[value >> 4];
    text += DIGITS[value & 0xF];
  }
  return text;
}

}  // namespace velmarion::minisign
