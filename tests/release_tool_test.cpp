// velmarion-release run as a child by absolute path: minisign interoperation both ways, the
// installer's own verdicts, bad usage, nothing written on failure, and the release server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "base/channel.hpp"
#include "base/version.hpp"
#include "support/spawned_process.hpp"
#include "install/process.hpp"
#include "net/http_client.hpp"
#include "package/base64.hpp"
#include "package/download.hpp"
#include "package/minisign_format.hpp"
#include "release/fetch.hpp"
#include "support/bundle_fixture.hpp"
#include "support/files.hpp"
#include "support/paths.hpp"
#include "support/release_fixture.hpp"
#include "support/signing.hpp"
#include "support/terminal.hpp"
#include "support/test_settings.hpp"

namespace velmarion {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::material;

// What verify prints before the installer's own message. Tests append the expected message and a
// newline and compare the whole of standard error, so one extra line of output would fail them.
const std::string REFUSAL_PREFIX =
    "velmarion-release verify: the installer would refuse this release: ";

fs::path tool() { return testing::binary_dir() / "velmarion-release"; }

// Throws only when the tool could not be started; a non-zero exit status comes back to the caller,
// because many tests expect one. An exception is used since the fatal ASSERT macros work only in
// functions that return void.
ChildResult run_tool(const std::vector<std::string>& arguments) {
  Result<ChildResult> run =
      run_child(tool().string(), arguments, StreamMode::Null, StreamMode::Capture, StreamMode::Capture);
  if (!run) throw std::runtime_error(run.error().one_line());
  return *run;
}

using testing::write_file;

// Every name under `directory`, to show that a command left nothing behind.
std::set<std::string> listing(const fs::path& directory) {
  // A set makes two listings comparable whatever order the directory iterator yields. It holds
  // names relative to the directory and no contents, so it shows files that were added or removed
  // but not one that was rewritten in place.
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    names.insert(fs::relative(entry.path(), directory).string());
  }
  return names;
}

// Takes the text between the first and the second line feed: for "c\nKEY\n" start is 2, the next
// line feed is at 5, and 3 characters are returned. A missing final line feed is harmless, as
// substr stops at the end. Text without any line feed comes back whole, because npos + 1 wraps to
// 0.
std::string second_line(const std::string& text) {
  const std::size_t start = text.find('\n') + 1;
  return text.substr(start, text.find('\n', start) - start);
}

// Minisign key files carry an untrusted comment on line one and the Base64 key on line two, so the
// first line is skipped. Bad Base64 throws, which ends the test instead of letting it compare
// empty bytes.
std::vector<std::byte> decoded_key_bytes(const fs::path& key_file) {
  auto bytes = decode_base64(second_line(testing::read_file(key_file)));
  if (!bytes) throw std::runtime_error("not Base64: " + key_file.string());
  return *bytes;
}

// GoogleTest builds a new fixture for each test, so every test starts with an empty scratch
// directory of its own and file names such as release.key can be reused between tests without
// clashing.
class ReleaseTool : public ::testing::Test {
 protected:
  fs::path path(const std::string& name) const { return scratch_.path() / name; }

  // An unencrypted key pair made by the tool.
  void make_keys(const std::string& name = "release") {
    // A failed ASSERT here returns from this helper only; the calling test is marked as failed but
    // carries on to its next line.
    ChildResult keygen = run_tool({"keygen", "-W", path(name + ".key"), path(name + ".pub")});
    ASSERT_TRUE(keygen.success()) << keygen.err;
  }

  // The installer's own verdict on `package` with its signature file: a manifest made by the
  // tool, then checked by the installer's verifier with `public_key`.
  ChildResult installer_verdict_on(const std::string& package, const std::string& signature,
                                   const std::string& public_key) {
    // Two commands run in turn, and the first failure is what the caller gets. A caller that
    // checks success() and prints err therefore covers both, and err belongs to the step that
    // failed. The manifest goes to verdict.json, which a second call in the same test uses again.
    ChildResult manifest = run_tool(
        {"manifest", "--package", package, "--signature", signature, "--url",
         "https://127.0.0.1:8443/Velmarion.app.tar.gz", "--version", "2.4.1", "-o",
         path("verdict.json")});
    if (!manifest.success()) return manifest;
    return run_tool({"verify", "--package", package, "--manifest", path("verdict.json"),
                     "--public-key", public_key});
  }

  testing::ScratchDir scratch_;
  const std::string package_ = testing::random_bytes(300000, 11);
};

TEST_F(ReleaseTool, UnencryptedKeygenWritesMinisignsSecretKeyLayoutAndPrintsThePublicKeyText) {
  ChildResult keygen = run_tool({"keygen", "--unencrypted", path("release.key"), path("release.pub")});
  ASSERT_TRUE(keygen.success()) << keygen.err;

  const std::string public_text = second_line(testing::read_file(path("release.pub")));
  EXPECT_EQ(keygen.out, public_text + "\n");
  // A minisign public key is 2 bytes of algorithm, 8 of key id and 32 of key, 42 in all. Base64
  // turns each 3 bytes into 4 characters, so 42 / 3 * 4 = 56 with no padding.
  EXPECT_EQ(public_text.size(), 56u);
  struct stat info {};
  ASSERT_EQ(::stat(path("release.key").c_str(), &info), 0);
  // The mask drops the file type bits of st_mode, leaving the permissions: read and write for the
  // owner, nothing for group and others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Byte for byte the layout of a key that `minisign -G -W` wrote, apart from the key id and
  // the key material (offsets 54 to 125).
  const std::string ours = testing::read_file(path("release.key"));
  const std::string theirs = testing::read_file(material("test-release.key"));
  EXPECT_EQ(ours.substr(0, ours.find('\n')), theirs.substr(0, theirs.find('\n')));
  const std::vector<std::byte> our_bytes = decoded_key_bytes(path("release.key"));
  const std::vector<std::byte> their_bytes = decoded_key_bytes(material("test-release.key"));
  // The sizes must agree before the loop, which indexes both vectors by the length of the first.
  ASSERT_EQ(our_bytes.size(), their_bytes.size());
  for (std::size_t i = 0; i < our_bytes.size(); ++i) {
    // Offset 54 follows 2 + 2 + 2 bytes of algorithm names, 32 of salt and 8 + 8 of key derivation
    // limits. The 72 bytes skipped are 8 of key id and 64 of key material. The bytes from 126 on
    // are compared as well, so a checksum that varied from key to key would fail here.
    if (i >= 54 && i < 126) continue;
    EXPECT_EQ(our_bytes[i], their_bytes[i]) << "byte " << i;
  }
  // rfind with position 0 can match only at the very start, so a result of 0 means that the text
  // begins with this prefix. The same idiom is used for the other prefix checks below.
  EXPECT_EQ(testing::read_file(path("release.pub")).rfind("untrusted comment: minisign public key ", 0), 0u);
}

TEST_F(ReleaseTool, KeysAndSignaturesInteroperateWithMinisignBothWays) {
  make_keys();
  write_file(path("Velmarion.app.tar.gz"), package_);
  const std::string package = path("Velmarion.app.tar.gz");

  // minisign signs with our key
  auto signed_by_minisign = testing::run_minisign(
      {"-S", "-s", path("release.key"), "-m", package, "-x", path("by-minisign.minisig")});
  ASSERT_EQ(signed_by_minisign.exit_status, 0) << signed_by_minisign.output;
  auto checked = testing::run_minisign(
      {"-V", "-p", path("release.pub"), "-m", package, "-x", path("by-minisign.minisig")});
  EXPECT_EQ(checked.exit_status, 0) << checked.output;

  // minisign verifies our signatures: the default comment, a chosen one, and one made with a
  // key that minisign itself generated
  ChildResult sign = run_tool({"sign", "-s", path("release.key"), package});
  ASSERT_TRUE(sign.success()) << sign.err;
  checked = testing::run_minisign({"-V", "-p", path("release.pub"), "-m", package});
  EXPECT_EQ(checked.exit_status, 0) << checked.output;
  EXPECT_TRUE(std::regex_search(
      checked.output, std::regex("Trusted comment: timestamp:[0-9]+\tfile:Velmarion\\.app\\.tar\\.gz\thashed\n")))
      << checked.output;
  auto ours = minisign::parse_signature_file(testing::read_file(package + ".minisig"));
  ASSERT_TRUE(ours);
  // The prehashed form matters beyond minisign: the installer's verifier refuses the legacy one,
  // as a later test shows.
  EXPECT_EQ(ours->algorithm, minisign::Algorithm::Prehashed);

  sign = run_tool({"sign", "-s", material("test-release.key"), "-t", "Velmarion 2.4.1 稳定版", "-x",
                   path("chosen.sig"), package});
  ASSERT_TRUE(sign.success()) << sign.err;
  checked = testing::run_minisign(
      {"-V", "-p", material("test-release.pub"), "-m", package, "-x", path("chosen.sig")});
  EXPECT_EQ(checked.exit_status, 0) << checked.output;
  // The comment has to come back byte for byte, including its characters outside ASCII. It is
  // covered by the signature, so any change to its bytes between signing and writing would also
  // make minisign's verification fail.
  EXPECT_NE(checked.output.find("Trusted comment: Velmarion 2.4.1 稳定版\n"), std::string::npos)
      << checked.output;
}

// A password with a space and bytes outside ASCII, as a person may choose one.
const std::string PASSWORD = "correct horse 稳定 staple";
const std::string NEW_PASSWORD_PROMPT = "Password for the new secret key: ";
const std::string SAME_AGAIN_PROMPT = "The same password again: ";

// Copies the two bytes at offset. There is no bounds check, so the key must hold at least offset +
// 2 bytes; the tests pass 2, where minisign names the key derivation function.
std::vector<std::byte> key_field(const std::vector<std::byte>& key, std::size_t offset) {
  return {key.begin() + static_cast<std::ptrdiff_t>(offset),
          key.begin() + static_cast<std::ptrdiff_t>(offset + 2)};
}
// The name minisign stores for scrypt. Finding it at offset 2 shows that the key was written as
// password protected.
const std::vector<std::byte> SCRYPT = {std::byte{'S'}, std::byte{'c'}};

TEST_F(ReleaseTool, AnEncryptedKeyMadeByMinisignSignsAndAWrongPasswordSignsNothing) {
  write_file(path("Velmarion.app.tar.gz"), package_);
  const std::string package = path("Velmarion.app.tar.gz");
  const std::string key = path("minisign.key");
  testing::TerminalRun made = testing::run_on_terminal(
      testing::MINISIGN_TOOL, {"-G", "-p", path("minisign.pub"), "-s", key},
      {{"Password: ", PASSWORD + "\n"}, {"Password (one more time): ", PASSWORD + "\n"}});
  ASSERT_TRUE(made.exited_with(0)) << made.output;
  // Establishes that the key really is encrypted. With an unencrypted key the password checks
  // below would prove nothing.
  ASSERT_EQ(key_field(decoded_key_bytes(key), 2), SCRYPT);

  // the password typed on the terminal, shown nowhere
  testing::TerminalRun sign = testing::run_on_terminal(
      tool(), {"sign", "-s", key, package}, {{"Password for " + key + ": ", PASSWORD + "\n"}});
  ASSERT_TRUE(sign.exited_with(0)) << sign.output;
  // A terminal echoes what is typed unless the program turns echo off, so the password turning up
  // in the output would mean it was visible on screen. The echo_at_end check covers the other
  // half: echo must be on again when the tool ends, or the user's shell would stay silent.
  EXPECT_EQ(sign.output.find(PASSWORD), std::string::npos) << sign.output;
  EXPECT_TRUE(sign.echo_at_end);
  auto checked = testing::run_minisign({"-V", "-p", path("minisign.pub"), "-m", package});
  EXPECT_EQ(checked.exit_status, 0) << checked.output;
  ChildResult verdict =
      installer_verdict_on(package, package + ".minisig", path("minisign.pub"));
  EXPECT_TRUE(verdict.success()) << verdict.err;

  // a wrong password, and no terminal to ask on: refused, and no signature written
  write_file(path("wrong-password"), "correct horse\n");
  // The wrong password is the beginning of the right one, so a password cut off at its second
  // space would be noticed. The signature path differs from the earlier one, because
  // package.minisig already exists from the successful run and could not show whether this run
  // wrote anything.
  ChildResult wrong = run_tool({"sign", "-s", key, "--password-file", path("wrong-password"),
                                "-x", path("wrong.minisig"), package});
  EXPECT_EQ(wrong.exit_status, 1);
  EXPECT_EQ(wrong.err, "velmarion-release sign: cannot open the secret key " + key +
                           ": wrong password for this secret key\n");
  // Neither a password file nor a terminal is available here. The tool has to end with an error
  // that names the way out instead of waiting for input that cannot come.
  testing::TerminalRun unattended =
      testing::run_without_terminal(tool(), {"sign", "-s", key, "-x", path("wrong.minisig"), package});
  EXPECT_TRUE(unattended.exited_with(1));
  EXPECT_EQ(unattended.output,
            "velmarion-release sign: there is no terminal to ask for the password on; give "
            "--password-file FILE\n");
  // One check serves both refused runs, since both were told to write to this path.
  EXPECT_FALSE(fs::exists(path("wrong.minisig")));
}

TEST_F(ReleaseTool, AnEncryptedKeyMadeByKeygenSignsWithMinisign) {
  write_file(path("Velmarion.app.tar.gz"), package_);
  const std::string package = path("Velmarion.app.tar.gz");
  const std::string key = path("release.key");
  testing::TerminalRun keygen = testing::run_on_terminal(
      tool(), {"keygen", key, path("release.pub")},
      {{NEW_PASSWORD_PROMPT, PASSWORD + "\n"}, {SAME_AGAIN_PROMPT, PASSWORD + "\n"}});
  ASSERT_TRUE(keygen.exited_with(0)) << keygen.output;
  EXPECT_EQ(keygen.output.find(PASSWORD), std::string::npos) << keygen.output;
  EXPECT_TRUE(keygen.echo_at_end);
  EXPECT_EQ(key_field(decoded_key_bytes(key), 2), SCRYPT);
  struct stat info {};
  ASSERT_EQ(::stat(key.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Here minisign opens a key that the tool encrypted, the reverse of the previous test. It can
  // sign only if the salt, the limits, the encryption and the checksum are all laid out the way it
  // expects.
  testing::TerminalRun sign = testing::run_on_terminal(
      testing::MINISIGN_TOOL, {"-S", "-s", key, "-m", package}, {{"Password: ", PASSWORD + "\n"}});
  ASSERT_TRUE(sign.exited_with(0)) << sign.output;
  auto checked = testing::run_minisign({"-V", "-p", path("release.pub"), "-m", package});
  EXPECT_EQ(checked.exit_status, 0) << checked.output;
  ChildResult verdict = installer_verdict_on(package, package + ".minisig", path("release.pub"));
  EXPECT_TRUE(verdict.success()) << verdict.err;
}

TEST_F(ReleaseTool, AReleasePipelineTakesThePasswordFromAFile) {
  write_file(path("Velmarion.app.tar.gz"), package_);
  const std::string package = path("Velmarion.app.tar.gz");
  // the same password, once written with a CR LF line end
  write_file(path("password.crlf"), PASSWORD + "\r\n");
  write_file(path("password"), PASSWORD + "\n");
  // The key is made with the file that ends in CR LF and used with the one that ends in LF.
  // Signing succeeds only if the whole line end is removed from both; a carriage return left in
  // the first would make it a different password.
  ChildResult keygen = run_tool({"keygen", "--password-file", path("password.crlf"),
                                 path("release.key"), path("release.pub")});
  ASSERT_TRUE(keygen.success()) << keygen.err;
  EXPECT_EQ(key_field(decoded_key_bytes(path("release.key")), 2), SCRYPT);
  ChildResult sign = run_tool({"sign", "--password-file", path("password"), "-s",
                               path("release.key"), package});
  ASSERT_TRUE(sign.success()) << sign.err;
  auto checked = testing::run_minisign({"-V", "-p", path("release.pub"), "-m", package});
  EXPECT_EQ(checked.exit_status, 0) << checked.output;
  ChildResult verdict = installer_verdict_on(package, package + ".minisig", path("release.pub"));
  EXPECT_TRUE(verdict.success()) << verdict.err;
}

TEST_F(ReleaseTool, KeygenRefusesAPasswordThatCannotProtectTheKey) {
  write_file(path("empty"), "");
  write_file(path("two-lines"), PASSWORD + "\nsecond line\n");
  const std::vector<std::string> key_files = {path("new.key"), path("new.pub")};
  // Puts the command first and the two key paths last. The options {"--password-file", F} become
  // keygen --password-file F new.key new.pub, and empty options give the plain interactive call.
  // The vector is taken by value, so the case tables stay as they are.
  const auto keygen_with = [&](std::vector<std::string> options) {
    options.insert(options.begin(), "keygen");
    options.insert(options.end(), key_files.begin(), key_files.end());
    return options;
  };
  const std::string prefix = "velmarion-release keygen: ";

  struct TypedCase {
    std::string name;
    std::vector<testing::TerminalAnswer> answers;
    std::string expected;  // the whole error line; empty: ended by SIGINT
  };
  // The first case types both passwords. The empty one is refused after the first prompt, so no
  // second answer is given. In the last case \x03 is the character that a terminal turns into
  // SIGINT for the program in the foreground.
  const std::vector<TypedCase> typed = {
      {"two different passwords",
       {{NEW_PASSWORD_PROMPT, PASSWORD + "\n"}, {SAME_AGAIN_PROMPT, PASSWORD + "!\n"}},
       "the two passwords differ"},
      {"an empty password", {{NEW_PASSWORD_PROMPT, "\n"}},
       "an empty password protects nothing; use --unencrypted for a key without a password"},
      {"Ctrl-C at the prompt", {{NEW_PASSWORD_PROMPT, "\x03"}}, ""},
  };
  for (const TypedCase& c : typed) {
    SCOPED_TRACE(c.name);
    testing::TerminalRun run = testing::run_on_terminal(tool(), keygen_with({}), c.answers);
    if (c.expected.empty()) {
      // Here status holds the signal number, not an exit code. The tool has to end by SIGINT
      // itself and yet have put echo back first, which the check after this branch requires of
      // every case.
      EXPECT_TRUE(run.signalled && run.status == SIGINT) << run.output;
    } else {
      EXPECT_TRUE(run.exited_with(1));
      // A terminal turns each line feed written to it into CR LF, hence the \r\n here, while the
      // runs without a terminal further down expect a plain \n. The prompts come before the
      // message in the same output, so it is searched for instead of compared whole.
      EXPECT_NE(run.output.find(prefix + c.expected + "\r\n"), std::string::npos) << run.output;
    }
    EXPECT_TRUE(run.echo_at_end);
    // This also covers the mistyped second password, which is the right one with an exclamation
    // mark added and so contains it.
    EXPECT_EQ(run.output.find(PASSWORD), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(key_files[0]));
    EXPECT_FALSE(fs::exists(key_files[1]));
  }

  struct UnattendedCase {
    std::vector<std::string> options;
    std::string expected;
  };
  const std::vector<UnattendedCase> unattended = {
      {{}, "there is no terminal to ask for the password on; give --password-file FILE"},
      {{"--password-file", path("empty")},
       "an empty password protects nothing; use --unencrypted for a key without a password"},
      {{"--password-file", path("two-lines")},
       path("two-lines").string() + " holds more than one line; the password is one line"},
      {{"--password-file", path("missing")},
       "cannot read the password file: cannot open " + path("missing").string() + ": No such file or directory"},
  };
  for (const UnattendedCase& c : unattended) {
    SCOPED_TRACE(c.expected);
    testing::TerminalRun run = testing::run_without_terminal(tool(), keygen_with(c.options));
    EXPECT_TRUE(run.exited_with(1));
    // With no prompts on the way, the error line is the entire output and can be compared exactly.
    EXPECT_EQ(run.output, prefix + c.expected + "\n");
    EXPECT_FALSE(fs::exists(key_files[0]));
  }
}

TEST_F(ReleaseTool, KeygenWarnsWhenTheSecretKeyIsInsideAGitWorkTree) {
  fs::create_directories(path("checkout/keys"));
  fs::create_directories(path("outside"));
  Result<ChildResult> init = run_child("/usr/bin/git", {"init", "-q", path("checkout")},
                                       StreamMode::Null, StreamMode::Capture, StreamMode::Capture);
  // A Result that failed has no child to report on, so the message takes err only if git was
  // started and the system's description otherwise.
  ASSERT_TRUE(init && init->success()) << (init ? init->err : init.error().one_line());
  struct Case {
    const char* name;
    std::string secret;
    std::string public_key;
    bool warned;
  };
  // Only the place of the secret key decides. The third case puts the public key inside the
  // checkout, and as that half is meant to be handed out, no warning is expected.
  const Case cases[] = {
      {"a secret key in a folder of the checkout", path("checkout/keys/release.key"),
       path("outside/1.pub"), true},
      {"a secret key at the checkout's top", path("checkout/release.key"), path("outside/2.pub"),
       true},
      {"a secret key outside, its public half inside", path("outside/release.key"),
       path("checkout/release.pub"), false},
  };
  for (const Case& c : cases) {
    // With --force given in each case, the test also shows that forcing does not silence the
    // warning.
    ChildResult keygen = run_tool({"keygen", "--force", "-W", c.secret, c.public_key});
    ASSERT_TRUE(keygen.success()) << c.name << ": " << keygen.err;
    // The key is named as it was given on the command line, but the work tree with its symbolic
    // links resolved, so the expected text needs the canonical path in case the scratch directory
    // is reached through a link.
    const std::string warning = "warning: the secret key " + c.secret +
                                " is inside the git work tree " +
                                fs::weakly_canonical(path("checkout")).string() + ": a `git add`";
    EXPECT_EQ(keygen.err.find(warning) != std::string::npos, c.warned) << c.name << ": " << keygen.err;
    // For the unwarned case this is the stricter of the two checks: no warning of any wording may
    // appear, not merely none with this exact text.
    EXPECT_EQ(keygen.err.find("warning") != std::string::npos, c.warned) << c.name << ": " << keygen.err;
    EXPECT_TRUE(fs::exists(c.secret)) << c.name << ": the key is written all the same";
  }
}

TEST_F(ReleaseTool, KeygenKeepsExistingKeysUnlessForced) {
  make_keys();
  const std::string secret = testing::read_file(path("release.key"));
  const std::string public_key = testing::read_file(path("release.pub"));

  // This call has neither -W nor a password file. Getting "already exists" as the error shows that
  // the existing key is noticed before a password is asked for.
  ChildResult again = run_tool({"keygen", path("release.key"), path("other.pub")});
  EXPECT_EQ(again.exit_status, 1);
  EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
  EXPECT_EQ(testing::read_file(path("release.key")), secret);
  // One existing half is enough to refuse the pair. A new public key beside the old secret key
  // would look like a match and verify nothing signed with it.
  EXPECT_FALSE(fs::exists(path("other.pub")));

  ChildResult forced =
      run_tool({"keygen", "--force", "-W", path("release.key"), path("release.pub")});
  ASSERT_TRUE(forced.success()) << forced.err;
  // The forced run draws new key material, so both files must differ from the saved text; an
  // unchanged one would mean that only half of the pair was replaced.
  EXPECT_NE(testing::read_file(path("release.key")), secret);
  EXPECT_NE(testing::read_file(path("release.pub")), public_key);
  struct stat info {};
  ASSERT_EQ(::stat(path("release.key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ReleaseTool, ARealeaseOfMinisignsPrehashedSignaturePassesAndALegacyOneIsRefused) {
  make_keys();
  write_file(path("Velmarion.app.tar.gz"), package_);
  const std::string package = path("Velmarion.app.tar.gz");
  // The first verify call gets the public key as text and the later one gets the file, so both
  // forms of --public-key are exercised.
  const std::string key_text = second_line(testing::read_file(path("release.pub")));

  ASSERT_EQ(testing::run_minisign({"-S", "-s", path("release.key"), "-m", package}).exit_status, 0);
  ChildResult manifest =
      run_tool({"manifest", "--package", package, "--signature", package + ".minisig", "--url",
                "https://127.0.0.1:8443/Velmarion.app.tar.gz", "--version", "2.4.1", "-o",
                path("darwin-x86_64.json")});
  ASSERT_TRUE(manifest.success()) << manifest.err;
  auto written = parse_manifest(testing::read_file(path("darwin-x86_64.json")));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->size, package_.size());
  // Size and digest are worked out here from the package in memory, independently of the tool that
  // read it from disk.
  EXPECT_EQ(written->sha256, testing::sha256_hex(testing::bytes_of(package_)));
  EXPECT_EQ(written->version, "2.4.1");

  ChildResult verify = run_tool({"verify", "--package", package, "--manifest",
                                 path("darwin-x86_64.json"), "--public-key", key_text});
  EXPECT_TRUE(verify.success()) << verify.err;
  EXPECT_EQ(verify.out.rfind("OK: ", 0), 0u) << verify.out;

  // minisign -l: the manifest command refuses the signature, and a manifest made by hand with it
  // is refused by verify with the installer's message
  ASSERT_EQ(testing::run_minisign({"-S", "-l", "-s", path("release.key"), "-m", package, "-x",
                                   path("legacy.minisig")})
                .exit_status,
            0);
  manifest = run_tool({"manifest", "--package", package, "--signature", path("legacy.minisig"),
                       "--url", "https://127.0.0.1:8443/p", "--version", "2.4.1", "-o",
                       path("legacy.json")});
  EXPECT_EQ(manifest.exit_status, 1);
  EXPECT_NE(manifest.err.find("无法初始化安装包签名校验"), std::string::npos) << manifest.err;
  EXPECT_FALSE(fs::exists(path("legacy.json")));

  // Starts from the manifest that passed and swaps only the signature. Size, digest and version
  // still fit the package, which leaves the legacy signature as the sole reason for a refusal.
  InstallerManifest legacy = *written;
  legacy.signature = testing::manifest_signature_field(testing::read_file(path("legacy.minisig")));
  write_file(path("legacy.json"), testing::manifest_json(legacy));
  verify = run_tool({"verify", "--package", package, "--manifest", path("legacy.json"),
                     "--public-key", path("release.pub")});
  EXPECT_EQ(verify.exit_status, 1);
  EXPECT_EQ(verify.err,
            REFUSAL_PREFIX + "无法初始化安装包签名校验: legacy signatures are not accepted\n");
}

// What the installer itself says when it downloads `served` for `manifest`: the download of the
// installer with its test key, against a server that sends the body without announcing a length.
std::string installer_verdict(InstallerManifest manifest, const std::string& served,
                              const fs::path& directory) {
  testing::LoopbackServer server(
      [&](testing::Connection& connection) { testing::send_chunked(connection, served); });
  // The address is known only once the server runs. As manifest is a copy, the caller's own keeps
  // its placeholder address, and verify is later given that one; the two verdicts can agree only
  // if they do not depend on the address.
  manifest.url = server.url("/Velmarion.app.tar.gz");
  Result<HttpsClient> client = testing::build_test_client(ClientLimits{2000ms, 5000ms});
  if (!client) return "no client: " + client.error().one_line();
  auto [sender, receiver] = make_event_channel();
  const fs::path package = directory / "downloaded.tar.gz";
  // Called once per case with the same directory, so a file from an earlier download is removed
  // first. A file that is not there is no error for remove.
  fs::remove(package);
  auto result = download_package(*client, manifest, testing::release_public_key(),
                                     package, sender);
  // Success is returned as a word, so a download that passes when it should not shows up as a
  // readable mismatch.
  return result ? std::string("success") : result.error().one_line();
}

TEST_F(ReleaseTool, VerifyNamesTheFailureTheInstallerShows) {
  const auto test_key = testing::load_secret_key(material("test-release.key"));
  const auto other_key = testing::load_secret_key(material("other-release.key"));
  // Signs the untouched package whatever the case serves, so only the key and the algorithm vary
  // between the signatures made here.
  const auto signature_by = [&](const minisign::SecretKey& key, minisign::Algorithm algorithm) {
    testing::SignOptions options;
    options.algorithm = algorithm;
    return testing::manifest_signature_field(
        testing::signature_file(testing::sign(key, testing::bytes_of(package_), options)));
  };
  std::string flipped = package_;
  // XOR with 1 flips the lowest bit, so the byte is certain to change whatever its value, and the
  // length stays the same. The size check therefore cannot be what catches it.
  flipped[1000] = static_cast<char>(flipped[1000] ^ 0x01);

  struct Case {
    std::string name;
    std::string served;
    std::function<void(InstallerManifest&)> change;
    std::string expected_start;
  };
  // The first two cases show the order of the checks: a flipped byte fails on the digest, and only
  // when the digest is made to fit does the signature get its turn. A foreign key or a legacy
  // signature is refused with the setup message instead. The last two cases differ by one byte in
  // length, which the download must notice from the bytes received, since the server announces no
  // length.
  const std::vector<Case> cases = {
      {"a flipped byte", flipped, nullptr, "安装包 SHA-256 校验失败"},
      {"a flipped byte with its digest", flipped,
       [&](InstallerManifest& m) { m.sha256 = testing::sha256_hex(testing::bytes_of(flipped)); },
       "安装包签名校验失败"},
      {"signed by another key", package_,
       [&](InstallerManifest& m) { m.signature = signature_by(other_key, minisign::Algorithm::Prehashed); },
       "无法初始化安装包签名校验"},
      {"a legacy signature", package_,
       [&](InstallerManifest& m) { m.signature = signature_by(test_key, minisign::Algorithm::Legacy); },
       "无法初始化安装包签名校验"},
      {"a signature that is not Base64", package_,
       [&](InstallerManifest& m) { m.signature = "not base64!"; }, "安装包签名 Base64 格式无效"},
      {"one byte short", package_.substr(0, package_.size() - 1), nullptr, "安装包下载不完整"},
      {"one byte long", package_ + "x", nullptr, "安装包超过预期大小"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallerManifest manifest = testing::signed_manifest(package_, "https://127.0.0.1:1/p");
    // Cases that only alter the served bytes have no change function, and calling an empty
    // std::function would throw.
    if (c.change) c.change(manifest);
    const std::string installer = installer_verdict(manifest, c.served, scratch_.path());
    EXPECT_EQ(installer.rfind(c.expected_start, 0), 0u) << installer;

    write_file(path("package"), c.served);
    write_file(path("manifest.json"), testing::manifest_json(manifest));
    ChildResult verify = run_tool({"verify", "--package", path("package"), "--manifest",
                                   path("manifest.json"), "--public-key", material("test-release.pub")});
    EXPECT_EQ(verify.exit_status, 1);
    // The installer's actual message is the expected value, so verify has to agree with it word
    // for word. The check on expected_start above keeps both from being wrong in the same way.
    EXPECT_EQ(verify.err, REFUSAL_PREFIX + installer + "\n");
  }
}

TEST_F(ReleaseTool, BadUsageExitsTwoWithTheUsageTextAndWritesNothing) {
  make_keys();
  write_file(path("package"), package_);
  const std::string key = path("release.key");
  const std::string package = path("package");
  // Each entry breaks one rule of the command line: a missing or extra operand, an unknown or
  // repeated option, a value where none is taken. The port 70000 lies above the highest, 65535,
  // and 12ab begins with digits, so a parser that stopped at the first letter would take it for
  // 12. The pair "same", "same" would have the public key written over the secret one.
  const std::vector<std::vector<std::string>> uses = {
      {},
      {"publish"},
      {"keygen"},
      {"keygen", path("a.key")},
      {"keygen", path("a.key"), path("a.pub"), path("c")},
      {"keygen", "--bogus", path("a.key"), path("a.pub")},
      {"keygen", "--force=yes", path("a.key"), path("a.pub")},
      {"keygen", path("same"), path("same")},
      {"keygen", "-W", "--password-file", key, path("a.key"), path("a.pub")},
      {"sign", "-s", key, "--password-file", package, "--password-file", package, package},
      {"sign", package},
      {"sign", "-s", key},
      {"sign", "-s"},
      {"sign", "-s", key, "-s", key, package},
      {"sign", "-s", key, "-t", "two\nlines", package},
      {"manifest", "--package", package, "--url", "https://127.0.0.1/p", "--version", "1"},
      {"manifest", "--package", package, "--signature", package, "--url", "u", "--version", "1", "extra"},
      {"verify", "--package", package, "--manifest", package},
      {"serve", "--root", scratch_.path(), "--cert", key, "--key", key, "--port", "70000"},
      {"serve", "--root", scratch_.path(), "--cert", key, "--key", key, "--port", "12ab"},
      {"check", "https://127.0.0.1:1/channel"},
      {"check", "--roots", key},
      {"check", "--public-key", path("missing.pub")},
      {"check", "--keep", path("missing/kept")},
  };
  // Taken once, after the keys and the package exist, and compared after every use, so the first
  // command that leaves a file behind is the one reported.
  const std::set<std::string> before = listing(scratch_.path());
  for (const auto& use : uses) {
    std::string shown;
    for (const auto& word : use) shown += word + " ";
    SCOPED_TRACE(shown);
    ChildResult run = run_tool(use);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_NE(run.err.find("usage: velmarion-release"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(listing(scratch_.path()), before);
  }

  for (const std::string command : {"keygen", "sign", "manifest", "verify", "serve", "check"}) {
    ChildResult help = run_tool({command, "--help"});
    EXPECT_TRUE(help.success());
    // Help that was asked for goes to standard output with status 0, whereas the same kind of text
    // after bad usage goes to standard error with status 2.
    EXPECT_EQ(help.out.rfind("usage: velmarion-release " + command + " ", 0), 0u) << help.out;
  }
  EXPECT_TRUE(run_tool({"-h"}).success());
}

TEST_F(ReleaseTool, FailuresExitOneAndWriteNothing) {
  make_keys();
  write_file(path("package"), package_);
  write_file(path("empty"), "");
  write_file(path("garbage.minisig"), "untrusted comment: x\nnot a signature\n");
  // Signs to good.minisig, not to the default name. The failing sign commands below would write
  // package.minisig, and since that name is not in the listing yet, a leftover would be seen.
  ASSERT_TRUE(run_tool({"sign", "-s", path("release.key"), "-x", path("good.minisig"), path("package")})
                  .success());
  // a secret key whose stored public half belongs to another seed
  std::string damaged = testing::read_file(path("release.key"));
  const std::size_t key_line = damaged.find('\n') + 1;
  // Character 150 of the Base64 line lies in group 37, which holds bytes 111 to 113, and as the
  // third of its four characters it carries bits of bytes 112 and 113. The seed takes bytes 62 to
  // 93 and the stored public half 94 to 125, so only the public half changes. Picking B when the
  // character is already A guarantees a change, and the line stays valid Base64.
  damaged[key_line + 150] = damaged[key_line + 150] == 'A' ? 'B' : 'A';
  write_file(path("damaged.key"), damaged);

  // All manifest cases name out.json as their output, and nothing else creates it, so it would
  // appear in the listing if a refused manifest had been written.
  const auto manifest_of = [&](const std::string& package, const std::string& signature,
                               const std::string& url, const std::string& version) {
    return std::vector<std::string>{"manifest", "--package", package, "--signature", signature,
                                    "--url", url, "--version", version, "-o", path("out.json")};
  };
  struct Case {
    std::vector<std::string> arguments;
    std::string expected;  // part of the error
  };
  // These command lines are well formed, so they end with 1 and not with the 2 of bad usage. A
  // version of only a space and a tab counts as empty. The last case hands verify a signature file
  // as its manifest, which is not JSON.
  const std::vector<Case> cases = {
      {{"sign", "-s", path("damaged.key"), path("package")}, "does not belong to its seed"},
      {{"sign", "-s", path("package"), path("package")}, "is not a usable secret key"},
      {{"sign", "-s", path("release.key"), path("missing")}, "No such file or directory"},
      {manifest_of(path("package"), path("good.minisig"), "http://127.0.0.1:8080/p", "2.4.1"),
       "安装包地址必须使用 HTTPS"},
      {manifest_of(path("package"), path("good.minisig"), "https://127.0.0.1/p", " \t"),
       "安装包版本为空"},
      {manifest_of(path("empty"), path("good.minisig"), "https://127.0.0.1/p", "2.4.1"),
       "安装包大小无效"},
      {manifest_of(path("package"), path("garbage.minisig"), "https://127.0.0.1/p", "2.4.1"),
       "安装包签名格式无效"},
      {{"keygen", "-W", path("missing/new.key"), path("missing/new.pub")}, "No such file or directory"},
      {{"verify", "--package", path("package"), "--manifest", path("good.minisig"), "--public-key",
        path("release.pub")},
       "the installer would refuse this release: error decoding response body"},
  };
  const std::set<std::string> before = listing(scratch_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.expected);
    ChildResult run = run_tool(c.arguments);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
    EXPECT_EQ(listing(scratch_.path()), before);
  }
}

TEST_F(ReleaseTool, ServesAReleaseFolderThatTheInstallerDownloadsAndNothingElse) {
  const fs::path root = path("release");
  fs::create_directories(root / "files");
  write_file(root / "files" / "Velmarion.app.tar.gz", package_);
  fs::create_symlink("/etc/hostname", root / "escape");
  write_file(path("outside.txt"), "outside");

  testing::SpawnOptions options;
  options.arguments = {"serve", "--root", root, "--cert", material("loopback.pem"), "--key",
                       material("loopback-key.pem"), "--port-file", path("port")};
  options.standard_output = path("serve.out");
  options.standard_error = path("serve.err");
  testing::SpawnedProcess server(tool(), options);
  // Waits at most 500 * 10 ms = 5 s for the port file. No --port is given, so this file is how the
  // test learns where the server listens.
  for (int i = 0; i < 500 && !fs::exists(path("port")); ++i) std::this_thread::sleep_for(10ms);
  const std::string port = testing::read_file(path("port"));
  ASSERT_FALSE(port.empty()) << testing::read_file(path("serve.err"));
  // Cuts the port at its line feed, which would otherwise end up inside every address built from
  // base.
  const std::string base = "https://127.0.0.1:" + port.substr(0, port.find('\n'));

  // a release made and served by the tool, read by the installer's own client
  ASSERT_TRUE(run_tool({"sign", "-s", material("test-release.key"),
                        root / "files" / "Velmarion.app.tar.gz"})
                  .success());
  // The manifest contains the port, so it can be made only after the server has started. The
  // signature and the manifest are thus added to a folder already being served, and the fetch
  // below shows that the server picks them up.
  ChildResult manifest = run_tool(
      {"manifest", "--package", root / "files" / "Velmarion.app.tar.gz", "--signature",
       root / "files" / "Velmarion.app.tar.gz.minisig", "--url", base + "/files/Velmarion.app.tar.gz",
       "--version", "2.4.1", "-o", root / "darwin-x86_64.json"});
  ASSERT_TRUE(manifest.success()) << manifest.err;
  Result<HttpsClient> client = testing::build_test_client(ClientLimits{2000ms, 5000ms});
  ASSERT_TRUE(client);
  auto fetched = fetch_manifest(*client, base + "/darwin-x86_64.json");
  ASSERT_TRUE(fetched) << fetched.error().one_line();
  EXPECT_EQ(*fetched, *parse_manifest(testing::read_file(root / "darwin-x86_64.json")));
  auto [sender, receiver] = make_event_channel();
  auto downloaded = download_package(*client, *fetched,
                                       testing::release_public_key(), path("downloaded"), sender);
  ASSERT_TRUE(downloaded) << downloaded.error().one_line();
  EXPECT_EQ(testing::read_file(path("downloaded")), package_);

  // what lies outside the folder, or is no file, or is asked for with another method
  struct Probe {
    std::vector<std::string> curl_options;
    std::string target;
    std::string status;
  };
  // The first probe shows that a plain file is served, so the 404s are not a general failure. The
  // path /files/../darwin-x86_64.json would resolve to that same file and is refused all the same:
  // dot segments are rejected even when they stay inside the folder. The link /escape points
  // outside it, and /files and / are directories. POST and HEAD get 405 for a file that GET
  // receives.
  const std::vector<Probe> probes = {
      {{}, "/darwin-x86_64.json", "200"},
      {{}, "/../outside.txt", "404"},
      {{}, "/%2e%2e/outside.txt", "404"},
      {{}, "/files/../darwin-x86_64.json", "404"},
      {{}, "/escape", "404"},
      {{}, "/files", "404"},
      {{}, "/", "404"},
      {{"-X", "POST", "--data", "x"}, "/darwin-x86_64.json", "405"},
      {{"-I"}, "/darwin-x86_64.json", "405"},
  };
  for (const Probe& probe : probes) {
    SCOPED_TRACE(probe.target);
    // Without --path-as-is curl would fold /../ away before sending, and the server would never
    // see it. The --noproxy option keeps a proxy set in the environment out of the way. The body
    // is thrown away and -w prints the status code, so standard output is just those three digits.
    std::vector<std::string> arguments = {"-s", "--path-as-is", "--noproxy", "*", "--cacert",
                                          material("test-ca.pem"), "-o", "/dev/null", "-w",
                                          "%{http_code}"};
    arguments.insert(arguments.end(), probe.curl_options.begin(), probe.curl_options.end());
    arguments.push_back(base + probe.target);
    Result<ChildResult> curl =
        run_child("/usr/bin/curl", arguments, StreamMode::Null, StreamMode::Capture, StreamMode::Null);
    ASSERT_TRUE(curl);
    EXPECT_EQ(curl->out, probe.status);
  }

  server.send(SIGTERM);
  auto end = server.wait_for_end(20s);
  // An empty result means that the 20 s ran out, so it has to be ruled out before the exit status
  // is read.
  ASSERT_TRUE(end) << "the server did not stop on SIGTERM";
  EXPECT_TRUE(end->exited_with(0));
  // The server prints exactly what it wrote to the port file, line feed included, and nothing more
  // during the whole run.
  EXPECT_EQ(testing::read_file(path("serve.out")), port);
}

// The option words of a usage text: the first words of its option lines ("  -s, --secret-key
// FILE  ...", "      --password-file FILE  ...").
std::vector<std::string> listed_options(const std::string& usage) {
  std::vector<std::string> options;
  // Group 1 is the short option and group 2 the long one, each optional. "  -s, --secret-key FILE"
  // gives both, and "      --password-file FILE" gives only the second. An indented line of plain
  // words matches too, with neither group set, because the spaces alone satisfy the pattern.
  const std::regex option_line(R"(^ +(-[A-Za-z])?(?:, )?(--[a-z-]+)?(?: |$))");
  std::istringstream lines(usage);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (!std::regex_search(line, match, option_line)) continue;
    for (std::size_t group = 1; group <= 2; ++group) {
      // Skips a group that took no part in the match; it would otherwise add an empty option name.
      if (match[group].matched) options.push_back(match[group].str());
    }
  }
  return options;
}

TEST_F(ReleaseTool, TheManualPageNamesEveryCommandOptionAndExitStatusOfTheHelpTexts) {
  // roff writes a dash as "\-"
  const std::string page = std::regex_replace(
      testing::read_file(testing::source_dir() / "docs" / "velmarion-release.1"), std::regex(R"(\\-)"),
      "-");
  // The word must stand between delimiters, so a longer option does not count for a shorter one:
  // --secret-key on the page does not satisfy -s. The word goes into the pattern unescaped, which
  // works because commands and options consist of letters and dashes.
  const auto names = [&](const std::string& word) {
    return std::regex_search(page, std::regex("(^|[\\s\"\\[])" + word + "([\\s\",\\]]|$)"));
  };

  ChildResult tool_help = run_tool({"--help"});
  ASSERT_TRUE(tool_help.success());
  std::vector<std::string> commands;
  // Matches two spaces, a lower-case word, at least two more spaces and then text, which is how
  // the help lists a command with its summary. An indented sentence has single spaces between its
  // words and is passed over.
  const std::regex command_line(R"(^  ([a-z]+)  +\S)");
  std::istringstream lines(tool_help.out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, command_line)) commands.push_back(match[1].str());
  }
  // The fixed list guards the parsing itself. If the help changed its layout and no command were
  // found, the loop over commands would otherwise run zero times and pass. The check that options
  // is not empty does the same for each command.
  EXPECT_EQ(commands,
            (std::vector<std::string>{"keygen", "sign", "manifest", "verify", "serve", "check"}));
  for (const std::string& option : listed_options(tool_help.out)) {
    EXPECT_TRUE(names(option)) << option;
  }
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    EXPECT_NE(page.find(".SS \"" + command + " "), std::string::npos);
    ChildResult help = run_tool({command, "--help"});
    ASSERT_TRUE(help.success());
    const std::vector<std::string> options = listed_options(help.out);
    EXPECT_FALSE(options.empty());
    for (const std::string& option : options) EXPECT_TRUE(names(option)) << option;
  }

  // the statuses the tool's usage names, each with its paragraph
  const std::size_t statuses = page.find(".SH EXIT STATUS");
  ASSERT_NE(statuses, std::string::npos);
  for (const std::string status : {"0", "1", "2"}) {
    EXPECT_NE(tool_help.out.find(" " + status + " "), std::string::npos);
    // The search starts at the exit status section, so a paragraph with the same tag earlier on
    // the page cannot stand in for it.
    EXPECT_NE(page.find(".TP\n.B " + status + "\n", statuses), std::string::npos) << status;
  }

  // it renders without a warning
  Result<ChildResult> rendered =
      run_child("/usr/bin/groff", {"-man", "-ww", "-z", testing::source_dir() / "docs" / "velmarion-release.1"},
                StreamMode::Null, StreamMode::Capture, StreamMode::Capture);
  ASSERT_TRUE(rendered) << rendered.error().one_line();
  EXPECT_TRUE(rendered->success());
  // With -ww groff reports every kind of warning, and -z suppresses the rendered page. Warnings go
  // to standard error and do not make the exit status non-zero, so success alone would not reveal
  // them.
  EXPECT_EQ(rendered->err, "");

  ChildResult version = run_tool({"--version"});
  EXPECT_TRUE(version.success());
  // The expected text uses the version constant built into this test, so the tool and the
  // installer's sources must carry the same version.
  EXPECT_EQ(version.out, "velmarion-release " + std::string(INSTALLER_VERSION) + "\n");
}

}  // namespace
}  // namespace velmarion
