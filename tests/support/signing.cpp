/*
 * Makes and checks Ed25519 keys, signs data in minisign's format with OpenSSL, and runs the
 * minisign tool as a child process. A secret key is a plain value, and each signing call loads its
 * seed into a new OpenSSL handle. The result of sign() passes through signature_file() and then
 * manifest_signature_field() to become the text a manifest carries. OpenSSL failures end in
 * broken(), which throws, while a failure of the tool itself comes back in ToolRun.
 */
#include "support/signing.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <sstream>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "package/base64.hpp"
#include "package/openssl.hpp"
#include "secret_key_file.hpp"
#include "support/cloexec.hpp"
#include "support/files.hpp"
#include "support/paths.hpp"

extern char** environ;

namespace velmarion::testing {
namespace {

// Empties this thread's OpenSSL error queue before throwing, so that a later call does not find
// errors left over from this one.
[[noreturn]] void broken(const std::string& what) {
  ERR_clear_error();
  throw std::runtime_error(what);
}

const unsigned char* raw(std::span<const std::byte> bytes) {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}

KeyHandle private_key_of(const minisign::SecretKey& key) {
  KeyHandle handle(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, raw(key.seed),
                                                key.seed.size()));
  if (!handle) broken("cannot load an Ed25519 seed");
  return handle;
}

// `size` goes in as the room in the buffer and comes back as the bytes written, so the comparison
// catches a key of another length.
minisign::Ed25519PublicKey raw_public_key(EVP_PKEY* handle) {
  minisign::Ed25519PublicKey key{};
  std::size_t size = key.size();
  if (EVP_PKEY_get_raw_public_key(handle, reinterpret_cast<unsigned char*>(key.data()), &size) !=
          1 ||
      size != key.size()) {
    broken("cannot read an Ed25519 public key");
  }
  return key;
}

// A file descriptor closed when it goes.
struct Descriptor {
  // -1 means there is nothing to close. Code that closes the descriptor early must put -1 here, or
  // the destructor closes the same number again, which may by then belong to another file.
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

// The span points into `text` and copies nothing, so the text must outlive it. A temporary string
// lasts only to the end of the full expression that makes the call.
std::span<const std::byte> bytes_of(std::string_view text) {
  return std::as_bytes(std::span<const char>(text.data(), text.size()));
}

minisign::SecretKey load_secret_key(const std::filesystem::path& file) {
  // read as the release tool reads it
  const auto key_file = release_tool::SecretKeyFile::parse(read_file(file));
  if (!key_file) broken(file.string() + ": " + key_file.error().one_line());
  if (key_file->encrypted()) broken(file.string() + ": encrypted");
  const auto key = key_file->open("");
  if (!key) broken(file.string() + ": " + key.error().one_line());
  KeyHandle handle = private_key_of(*key);
  // Derives the public half again from the seed. With a mismatched pair, signatures would not
  // verify under the public key that the same file names.
  if (raw_public_key(handle.get()) != key->public_key) {
    broken(file.string() + ": the public half does not belong to the seed");
  }
  return *key;
}

minisign::SecretKey generate_secret_key() {
  minisign::SecretKey key;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.key_id.data()), key.key_id.size()) != 1 ||
      RAND_bytes(reinterpret_cast<unsigned char*>(key.seed.data()), key.seed.size()) != 1) {
    broken("no random bytes");
  }
  // Has to follow the random draws, since the public half is computed from the seed. The key id is
  // an independent draw and says nothing about the key.
  key.public_key = raw_public_key(private_key_of(key).get());
  return key;
}

minisign::PublicKey public_key_of(const minisign::SecretKey& key) {
  // Marked Legacy even when sign() makes prehashed signatures with the key: a minisign public key
  // carries one algorithm tag, and the signature tells whether the data was hashed first.
  return minisign::PublicKey{minisign::Algorithm::Legacy, key.key_id, key.public_key};
}

std::string public_key_text(const minisign::SecretKey& key) {
  return minisign::format_public_key(public_key_of(key));
}

std::string read_public_key_text(const std::filesystem::path& file) {
  std::istringstream lines(read_file(file));
  std::string line;
  // The first getline reads the comment line and the second overwrites it with the key line. A
  // file with fewer than two lines throws.
  if (!std::getline(lines, line) || !std::getline(lines, line)) {
    broken(file.string() + ": no key line");
  }
  return line;
}

const std::string& release_public_key() {
  static const std::string key = read_public_key_text(material("test-release.pub"));
  return key;
}

minisign::Ed25519Signature sign_ed25519(const minisign::SecretKey& key,
                                        std::span<const std::byte> message) {
  KeyHandle handle = private_key_of(key);
  DigestContext context(EVP_MD_CTX_new());
  minisign::Ed25519Signature signature{};
  std::size_t size = signature.size();
  // No digest is named because Ed25519 does its own hashing. It also needs the whole message in
  // one call, hence EVP_DigestSign without separate update and final steps.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, handle.get()) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     raw(message), message.size()) != 1 ||
      size != signature.size()) {
    broken("Ed25519 signing failed");
  }
  return signature;
}

minisign::Signature sign(const minisign::SecretKey& key, std::span<const std::byte> data,
                         const SignOptions& options) {
  minisign::Signature signature;
  signature.algorithm = options.algorithm;
  signature.key_id = key.key_id;
  signature.trusted_comment = options.trusted_comment;
  if (options.algorithm == minisign::Algorithm::Prehashed) {
    std::array<std::byte, 64> prehash{};
    unsigned int size = 0;
    if (EVP_Digest(raw(data), data.size(), reinterpret_cast<unsigned char*>(prehash.data()), &size,
                   EVP_blake2b512(), nullptr) != 1 ||
        size != prehash.size()) {
      broken("BLAKE2b-512 failed");
    }
    // The Ed25519 message is the 64-byte digest here, whatever the size of `data`; the other
    // branch signs `data` itself.
    signature.signature = sign_ed25519(key, prehash);
  } else {
    signature.signature = sign_ed25519(key, data);
  }
  // Must come last, since it covers fields filled in above. Changing trusted_comment afterwards
  // therefore spoils this signature and leaves the one over the data valid.
  signature.global_signature = sign_ed25519(key, minisign::global_signature_message(signature));
  return signature;
}

std::string signature_file(const minisign::Signature& signature,
                           std::string_view untrusted_comment) {
  return minisign::format_signature_file(signature, untrusted_comment);
}

std::string manifest_signature_field(std::string_view signature_file_text) {
  return encode_base64(bytes_of(signature_file_text));
}

std::string sha256_hex(std::span<const std::byte> data) {
  std::array<unsigned char, 32> digest{};
  unsigned int size = 0;
  if (EVP_Digest(raw(data), data.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    broken("SHA-256 failed");
  }
  constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char value : digest) {
    // High half first, and always two digits: 0xA7 gives "a7" and 0x05 gives "05", so 32 bytes
    // make 64 characters.
    text += DIGITS[value >> 4];
    text += DIGITS[value & 0xF];
  }
  return text;
}

ToolRun run_minisign(const std::vector<std::string>& arguments) {
  std::array<int, 2> fds{};
  if (cloexec_pipe(fds.data()) != 0) broken("pipe failed");
  Descriptor read_end{fds[0]};
  Descriptor write_end{fds[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Both outputs share one pipe, which is what interleaves them. The copies made by dup2 are not
  // close-on-exec, so they stay open in the tool.
  posix_spawn_file_actions_adddup2(&actions, write_end.fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, write_end.fd, STDERR_FILENO);

  std::vector<std::string> words{MINISIGN_TOOL};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into `words`, so it must not grow or change from here until posix_spawn has
  // returned.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, MINISIGN_TOOL, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number directly. On this throw the two Descriptors close both
  // ends of the pipe.
  if (spawned != 0) broken(std::string("cannot start ") + MINISIGN_TOOL);
  // Our copy of the write end goes, so that reading ends when the tool exits.
  close(write_end.fd);
  write_end.fd = -1;

  ToolRun run;
  std::array<char, 4096> buffer{};
  // Reads to the end before waiting: a tool that has filled the pipe blocks until someone reads,
  // so waiting first could hang both sides. An interrupted read is tried again; another error ends
  // the loop as end of file does.
  for (;;) {
    const ssize_t n = read(read_end.fd, buffer.data(), buffer.size());
    if (n > 0) {
      run.output.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) broken("waitpid failed");
  }
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  return run;
}

}  // namespace velmarion::testing
