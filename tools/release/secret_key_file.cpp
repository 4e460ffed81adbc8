/*
 * Converts a minisign secret key between its binary layout and the two-line text file. Reading
 * goes through parse, which decodes the Base64 and checks the algorithm tags, and then open, which
 * removes the password stream from a copy and takes the fields out. Writing starts from plain_key,
 * adds the salt, limits, checksum and stream when a password is used, and ends in file_text. Both
 * directions index the same offsets, so a change to one moves every field after it.
 */
#include "secret_key_file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>

#include "package/minisign_format.hpp"

namespace velmarion::release_tool {
namespace {

using minisign::ED25519_PUBLIC_KEY_SIZE;
using minisign::ED25519_SEED_SIZE;
using minisign::KEY_ID_SIZE;

// The decoded key, field by field: the one description of the layout, which the tool writes and
// reads, and the tests and benches read their keys with (minisign -G writes the same).
constexpr std::size_t SIGNATURE_ALGORITHM = 0;
constexpr std::size_t KDF_ALGORITHM = 2;
constexpr std::size_t CHECKSUM_ALGORITHM = 4;
constexpr std::size_t KDF_SALT = 6;
constexpr std::size_t KDF_SALT_SIZE = crypto_pwhash_scryptsalsa208sha256_SALTBYTES;
constexpr std::size_t OPSLIMIT = KDF_SALT + KDF_SALT_SIZE;
constexpr std::size_t MEMLIMIT = OPSLIMIT + 8;
// From here on the bytes are encrypted in an encrypted file.
constexpr std::size_t KEY_ID = MEMLIMIT + 8;
constexpr std::size_t SEED = KEY_ID + KEY_ID_SIZE;
constexpr std::size_t PUBLIC_KEY = SEED + ED25519_SEED_SIZE;
constexpr std::size_t CHECKSUM = PUBLIC_KEY + ED25519_PUBLIC_KEY_SIZE;
constexpr std::size_t CHECKSUM_SIZE = crypto_generichash_BYTES;
constexpr std::size_t SECRET_KEY_SIZE = CHECKSUM + CHECKSUM_SIZE;
// With a 32-byte salt the offsets are 38 for the operation limit, 46 for the memory limit, 54 for
// the key id, 62 for the seed, 94 for the public key and 126 for the checksum, which ends at 158.
// A size constant that changes the total stops the build here.
static_assert(SECRET_KEY_SIZE == 158);
// 158 - 54 = 104 bytes: the key id, seed, public key and also the checksum.
constexpr std::size_t ENCRYPTED_SIZE = SECRET_KEY_SIZE - KEY_ID;

constexpr std::array<std::byte, 2> ED{std::byte{'E'}, std::byte{'d'}};
constexpr std::array<std::byte, 2> SCRYPT{std::byte{'S'}, std::byte{'c'}};
constexpr std::array<std::byte, 2> NO_KDF{std::byte{0}, std::byte{0}};
constexpr std::array<std::byte, 2> BLAKE2B{std::byte{'B'}, std::byte{'2'}};

constexpr std::string_view FIRST_LINE = "untrusted comment: minisign encrypted secret key\n";

using Checksum = std::array<std::byte, CHECKSUM_SIZE>;

// Neither this nor put and take checks bounds: the caller must pass a span that reaches past
// `offset` by the size of the value.
bool holds(std::span<const std::byte> bytes, std::size_t offset, std::span<const std::byte> value) {
  return std::equal(value.begin(), value.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

void put(std::span<std::byte> bytes, std::size_t offset, std::span<const std::byte> value) {
  std::copy(value.begin(), value.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

template <std::size_t N>
std::array<std::byte, N> take(std::span<const std::byte> bytes, std::size_t offset) {
  std::array<std::byte, N> out{};
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
  return out;
}

std::uint64_t read_little_endian(std::span<const std::byte> bytes, std::size_t offset) {
  std::uint64_t value = 0;
  // Starts at the highest byte, which is stored last, and shifts it up: the bytes 01 02 followed
  // by six zeros give 2 * 256 + 1 = 513. The test comes before the decrement, so the unsigned
  // index ends after 0.
  for (std::size_t i = 8; i-- > 0;) value = (value << 8) | std::to_integer<std::uint64_t>(bytes[offset + i]);
  return value;
}

void write_little_endian(std::span<std::byte> bytes, std::size_t offset, std::uint64_t value) {
  for (std::size_t i = 0; i < 8; ++i) bytes[offset + i] = std::byte(static_cast<unsigned char>(value >> (8 * i)));
}

unsigned char* writable(std::span<std::byte> bytes) { return reinterpret_cast<unsigned char*>(bytes.data()); }
const unsigned char* raw(std::span<const std::byte> bytes) {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

Status start_sodium() {
  // sodium_init returns 1 when the library is already running, so only a negative result is a
  // failure and repeated calls are fine.
  if (sodium_init() < 0) return fail("libsodium cannot start");
  return {};
}

// What the checksum covers: the signature algorithm, the key id and the secret key (seed and
// public key), all in the clear.
Checksum checksum_of(std::span<const std::byte> key) {
  crypto_generichash_state state;
  Checksum checksum{};
  crypto_generichash_init(&state, nullptr, 0, checksum.size());
  crypto_generichash_update(&state, raw(key.subspan(SIGNATURE_ALGORITHM, ED.size())), ED.size());
  // The 72 bytes from 54 up to 126. The key derivation tag, salt and limits are left out, so
  // filling them in does not change the sum.
  crypto_generichash_update(&state, raw(key.subspan(KEY_ID, CHECKSUM - KEY_ID)), CHECKSUM - KEY_ID);
  crypto_generichash_final(&state, writable(checksum), checksum.size());
  sodium_memzero(&state, sizeof state);
  return checksum;
}

// XORs the key material of `key` with the scrypt stream of `password` under the file's salt and
// limits: this both encrypts and decrypts.
Status apply_password_stream(std::span<std::byte> key, std::string_view password) {
  std::array<std::byte, ENCRYPTED_SIZE> stream{};
  WipedOnExit wipe_stream(stream);
  // The salt and both limits are read from `key` itself, so a writer must have stored them before
  // calling this. They lie in front of the encrypted part and stay readable afterwards.
  const std::uint64_t opslimit = read_little_endian(key, OPSLIMIT);
  const std::uint64_t memlimit = read_little_endian(key, MEMLIMIT);
  // Matters where size_t is narrower than 64 bits: the cast below would otherwise cut the limit
  // and derive a different stream.
  if (memlimit > SIZE_MAX) return fail("the key's scrypt memory limit is too large");
  if (crypto_pwhash_scryptsalsa208sha256(writable(stream), stream.size(), password.data(),
                                         password.size(), raw(key.subspan(KDF_SALT, KDF_SALT_SIZE)),
                                         opslimit, static_cast<std::size_t>(memlimit)) != 0) {
    // The shift turns bytes into MiB: 1073741824 becomes 1024.
    return fail(os_context("cannot derive a key from the password (scrypt with " +
                               std::to_string(memlimit >> 20) + " MiB of memory)",
                           errno));
  }
  // Done only after the derivation has succeeded, so a failure leaves `key` as it was.
  for (std::size_t i = 0; i < ENCRYPTED_SIZE; ++i) key[KEY_ID + i] ^= stream[i];
  return {};
}

// Line 2 of the file, without its line break.
std::string_view key_line(std::string_view text) {
  const std::size_t first_end = text.find('\n');
  if (first_end == std::string_view::npos) return {};
  // When the first line feed ends the text, this is an empty view, which parse reports as a
  // missing key. The result points into `text` and must not outlive it.
  std::string_view line = text.substr(first_end + 1);
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The file's two lines around the Base64 of `key`.
SecretBytes file_text(std::span<const std::byte> key) {
  // The length counts the closing NUL: 158 bytes make 53 groups of 4 characters, so 212 + 1 = 213.
  // It is fixed by SECRET_KEY_SIZE, so `key` must have exactly that size.
  const std::size_t encoded_size =
      sodium_base64_ENCODED_LEN(SECRET_KEY_SIZE, sodium_base64_VARIANT_ORIGINAL);
  SecretBytes text(FIRST_LINE.size() + encoded_size + 1);
  std::span<std::byte> buffer = text.buffer();
  put(buffer, 0, std::as_bytes(std::span(FIRST_LINE)));
  char* encoded = reinterpret_cast<char*>(buffer.data() + FIRST_LINE.size());
  sodium_bin2base64(encoded, encoded_size, raw(key), key.size(), sodium_base64_VARIANT_ORIGINAL);
  // the encoder ends the text with a NUL, which the line feed replaces
  const std::size_t used = FIRST_LINE.size() + encoded_size - 1;
  buffer[used] = std::byte{'\n'};
  text.use(used + 1);
  return text;
}

// The decoded key in the clear, before the checksum and the crypto fields are filled in.
SecretBytes plain_key(const minisign::SecretKey& key) {
  // The buffer starts zeroed, so the salt, limits and checksum that are not set here stay zero,
  // which is how an unencrypted file is written.
  SecretBytes bytes(SECRET_KEY_SIZE);
  std::span<std::byte> buffer = bytes.buffer();
  put(buffer, SIGNATURE_ALGORITHM, ED);
  put(buffer, KDF_ALGORITHM, NO_KDF);
  put(buffer, CHECKSUM_ALGORITHM, BLAKE2B);
  put(buffer, KEY_ID, key.key_id);
  put(buffer, SEED, key.seed);
  put(buffer, PUBLIC_KEY, key.public_key);
  bytes.use(SECRET_KEY_SIZE);
  return bytes;
}

}  // namespace

Result<SecretKeyFile> SecretKeyFile::parse(std::string_view text) {
  const std::string_view line = key_line(text);
  if (line.empty()) return fail("the secret key file has no key on its second line");
  // Exactly one key long, so text that decodes to more fails instead of being cut, and the size
  // test below catches text that decodes to less.
  SecretBytes bytes(SECRET_KEY_SIZE);
  std::size_t decoded = 0;
  // no end pointer: a partial decoding is a failure, not a shorter key
  if (sodium_base642bin(writable(bytes.buffer()), bytes.buffer().size(), line.data(), line.size(),
                        nullptr, &decoded, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      decoded != SECRET_KEY_SIZE) {
    return fail("the secret key is not " + std::to_string(SECRET_KEY_SIZE) + " bytes of Base64");
  }
  bytes.use(decoded);
  const std::span<const std::byte> key = bytes.bytes();
  // The three tags lie before the encrypted part, so they can be checked without a password.
  if (!holds(key, SIGNATURE_ALGORITHM, ED)) return fail("unsupported secret key algorithm");
  if (!holds(key, KDF_ALGORITHM, SCRYPT) && !holds(key, KDF_ALGORITHM, NO_KDF)) {
    return fail("unsupported key derivation algorithm");
  }
  if (!holds(key, CHECKSUM_ALGORITHM, BLAKE2B)) {
    return fail("unsupported secret key checksum algorithm");
  }
  return SecretKeyFile(std::move(bytes));
}

// parse lets only two key derivation tags through, so false means that the key material is in the
// clear.
bool SecretKeyFile::encrypted() const { return holds(bytes_.bytes(), KDF_ALGORITHM, SCRYPT); }

Result<minisign::SecretKey> SecretKeyFile::open(std::string_view password) const {
  SecretBytes opened(SECRET_KEY_SIZE);
  std::span<std::byte> key = opened.buffer();
  // Works on a copy, so the stored bytes stay encrypted and open can be called again with another
  // password. The copy is wiped on every return.
  put(key, 0, bytes_.bytes());
  // An unencrypted file skips the checksum test, because its checksum field is left zero when
  // written here.
  if (encrypted()) {
    TRY(start_sodium());
    TRY(apply_password_stream(key, password));
    // Must follow the stream: both the covered fields and the stored checksum are encrypted until
    // then.
    const Checksum expected = checksum_of(key);
    // sodium_memcmp takes the same time wherever the bytes differ, unlike memcmp.
    if (sodium_memcmp(raw(expected), raw(key.subspan(CHECKSUM, CHECKSUM_SIZE)), CHECKSUM_SIZE) != 0) {
      return fail("wrong password for this secret key");
    }
  }
  return minisign::SecretKey{take<KEY_ID_SIZE>(key, KEY_ID), take<ED25519_SEED_SIZE>(key, SEED),
                             take<ED25519_PUBLIC_KEY_SIZE>(key, PUBLIC_KEY)};
}

Result<SecretBytes> encrypted_secret_key_file(const minisign::SecretKey& key,
                                              std::string_view password, KdfLimits limits) {
  // Comes before the salt is drawn, since libsodium should be initialised before its random
  // generator is used.
  TRY(start_sodium());
  SecretBytes bytes = plain_key(key);
  std::span<std::byte> buffer = bytes.buffer();
  // Replaces the tag that plain_key wrote, so that encrypted() holds when the file is read back.
  put(buffer, KDF_ALGORITHM, SCRYPT);
  randombytes_buf(buffer.data() + KDF_SALT, KDF_SALT_SIZE);
  write_little_endian(buffer, OPSLIMIT, limits.opslimit);
  write_little_endian(buffer, MEMLIMIT, limits.memlimit);
  // Taken while the key is still in the clear, and stored before the stream is applied so that it
  // is encrypted too. The other order would make open reject the right password.
  put(buffer, CHECKSUM, checksum_of(buffer));
  TRY(apply_password_stream(buffer, password));
  return file_text(bytes.bytes());
}

SecretBytes unencrypted_secret_key_file(const minisign::SecretKey& key) {
  // The temporary from plain_key lives until the end of this statement, so the span stays valid
  // while file_text encodes it, and the clear bytes are wiped afterwards.
  return file_text(plain_key(key).bytes());
}

}  // namespace velmarion::release_tool
