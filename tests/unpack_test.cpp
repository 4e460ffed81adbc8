#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include <sys/stat.h>

#include "install/process.hpp"
#include "install/unpack.hpp"
#include "support/bundle_fixture.hpp"
#include "support/files.hpp"
#include "support/test_settings.hpp"

namespace velmarion {
namespace {

namespace fs = std::filesystem;
using testing::BundleOptions;
using testing::ExecutableKind;
using testing::PlistFormat;
using testing::ScratchDir;

// A workspace holding a package made from `options`, as the download leaves it.
struct Workspace {
  // The member initialisers have run by the time the body starts, so both paths are ready. The
  // folder has to exist before the archive is written into it.
  explicit Workspace(const BundleOptions& options = {}) {
    fs::create_directory(path);
    testing::write_package(package, options);
  }
  // Has to stay the first member: members are initialised in declaration order, path is derived
  // from scratch and package from path. Being first, it is also destroyed last.
  ScratchDir scratch;
  fs::path path = scratch.path() / "workspace";
  fs::path package = path / "Velmarion.app.tar.gz";
};

struct PackageCase {
  const char* name;
  BundleOptions options;
  // A view, so the text it refers to must outlive the table.
  std::optional<std::string_view> error;  // none: the package passes
};

TEST(UnpackPackage, ChecksTheBundleExecutableAndIdentifier) {
  // Starts from default options and lets the lambda change one field, so a failing row points at
  // that field. The parameter is auto because every lambda has its own type.
  auto with = [](auto change) {
    BundleOptions options;
    change(options);
    return options;
  };
  // The identifier rows together pin down the comparison: surrounding white space is dropped, then
  // the match must be exact, so a different case or an added ".helper" is refused.
  const PackageCase cases[] = {
      {"a complete package passes", {}, std::nullopt},
      {"a binary property list passes", with([](auto& o) { o.plist = PlistFormat::Binary; }), std::nullopt},
      {"an executable linked to a file inside the bundle passes",
       with([](auto& o) { o.executable = ExecutableKind::LinkToScript; }), std::nullopt},
      {"an identifier followed by a line feed passes",
       with([](auto& o) { o.identifier = "com.dorvanek.desktop\n"; }), std::nullopt},
      {"an identifier within Unicode white space passes",
       with([](auto& o) { o.identifier = "\u3000\u00a0com.dorvanek.desktop\t\u2029"; }), std::nullopt},
      {"a differently named bundle is missing", with([](auto& o) { o.top_name = "Other.app"; }),
       BUNDLE_MISSING_TEXT},
      {"a bundle nested one folder deeper is missing", with([](auto& o) { o.wrapper = "Payload"; }),
       BUNDLE_MISSING_TEXT},
      {"a directory as executable is missing", with([](auto& o) { o.executable = ExecutableKind::Directory; }),
       BUNDLE_MISSING_TEXT},
      {"a dangling link as executable is missing",
       with([](auto& o) { o.executable = ExecutableKind::DanglingLink; }), BUNDLE_MISSING_TEXT},
      {"no executable at all is missing", with([](auto& o) { o.executable = ExecutableKind::Missing; }),
       BUNDLE_MISSING_TEXT},
      {"another identifier is wrong", with([](auto& o) { o.identifier = "com.example.desktop"; }),
       IDENTIFIER_WRONG_TEXT},
      {"an identifier differing in case is wrong", with([](auto& o) { o.identifier = "com.Dorvanek.desktop"; }),
       IDENTIFIER_WRONG_TEXT},
      {"an identifier with text appended is wrong",
       with([](auto& o) { o.identifier = "com.dorvanek.desktop.helper"; }), IDENTIFIER_WRONG_TEXT},
      {"an unreadable property list cannot be checked", with([](auto& o) { o.plist = PlistFormat::Unreadable; }),
       IDENTIFIER_UNREADABLE_TEXT},
      {"a property list without identifier cannot be checked",
       with([](auto& o) { o.identifier = std::nullopt; }), IDENTIFIER_UNREADABLE_TEXT},
  };
  for (const PackageCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, since a workspace that already holds "extracted" is refused.
    Workspace workspace(c.options);
    Result<fs::path> bundle = unpack_package(workspace.path, workspace.package, testing::test_settings().tools);
    if (!c.error) {
      // A failed ASSERT returns from the whole test, so later rows do not run; SCOPED_TRACE names
      // the row that stopped it.
      ASSERT_TRUE(bundle) << bundle.error().one_line();
      EXPECT_EQ(*bundle, workspace.path / "extracted" / "Velmarion.app");
      // is_regular_file follows symbolic links, so this also holds for the row whose executable is
      // a link.
      EXPECT_TRUE(fs::is_regular_file(*bundle / "Contents/MacOS/dorvanek-desktop-shell"));
    } else {
      ASSERT_FALSE(bundle);
      // message only: nothing of what the tools wrote, no cause
      EXPECT_EQ(bundle.error().one_line(), *c.error);
    }
  }
}

TEST(UnpackPackage, CreatesTheExtractionDirectoryWithTheDefaultPermissions) {
  Workspace workspace;
  // The mask belongs to the whole process, so it is set after the workspace is made and put back
  // before the first ASSERT, which could otherwise leave the test with it still changed.
  const mode_t old_mask = ::umask(027);
  Result<fs::path> bundle = unpack_package(workspace.path, workspace.package, testing::test_settings().tools);
  ::umask(old_mask);
  ASSERT_TRUE(bundle) << bundle.error().one_line();
  struct stat info {};
  ASSERT_EQ(::stat((workspace.path / "extracted").c_str(), &info), 0);
  // 07777 drops the file type bits but keeps setuid, setgid and sticky, so those must be clear
  // too. The default 0777 without the masked 027 gives 0750.
  EXPECT_EQ(info.st_mode & 07777, 0750u);
}

TEST(UnpackPackage, PassesAWorkspacePathWithSpacesAndQuotesAsOneArgument) {
  ScratchDir scratch;
  // A shell would split this at the spaces, substitute $(x), expand the star and end the command
  // at the semicolon. Getting the same path back shows that none of this happened.
  const fs::path workspace = scratch.path() / "my 'work' \"space\" $(x); *";
  fs::create_directory(workspace);
  testing::write_package(workspace / "Velmarion.app.tar.gz");
  Result<fs::path> bundle = unpack_package(workspace, workspace / "Velmarion.app.tar.gz", testing::test_settings().tools);
  ASSERT_TRUE(bundle) << bundle.error().one_line();
  EXPECT_EQ(*bundle, workspace / "extracted" / "Velmarion.app");
}

TEST(UnpackPackage, RefusesAnExtractionDirectoryThatAlreadyExists) {
  Workspace workspace;
  // Left empty, so that the last check can tell whether anything was unpacked into it.
  fs::create_directory(workspace.path / "extracted");
  Result<fs::path> bundle = unpack_package(workspace.path, workspace.package, testing::test_settings().tools);
  ASSERT_FALSE(bundle);
  EXPECT_EQ(bundle.error().one_line(), "无法创建解压目录: File exists");
  EXPECT_TRUE(fs::is_empty(workspace.path / "extracted"));  // tar never ran
}

TEST(UnpackPackage, ReportsAnArchiveTarCannotReadWithoutTarsWords) {
  Workspace workspace;
  // Replaces the valid archive, so tar can be started but fails on its input.
  testing::write_file(workspace.package, "not a gzip-compressed tar archive\n");
  Result<fs::path> bundle = unpack_package(workspace.path, workspace.package, testing::test_settings().tools);
  ASSERT_FALSE(bundle);
  // A tool that ran and failed gives the fixed text alone, whereas one that could not be started
  // adds the system's reason, as the next test expects.
  EXPECT_EQ(bundle.error().one_line(), "Velmarion 解压失败");
}

TEST(UnpackPackage, ReportsToolsThatCannotBeStarted) {
  // Each copy breaks one tool and keeps the other working. The plutil case therefore has to get
  // through the unpacking before it reaches its own message.
  ToolPaths no_tar = testing::test_settings().tools;
  no_tar.tar = "/nonexistent/bin/tar";
  ToolPaths no_plutil = testing::test_settings().tools;
  no_plutil.plutil = "/nonexistent/bin/plutil";
  struct Case {
    const char* name;
    ToolPaths tools;
    const char* message;
  };
  for (const Case& c : {Case{"tar", no_tar, "无法解压 Velmarion: No such file or directory"},
                        Case{"plutil", no_plutil, "无法检查 Velmarion 应用标识: No such file or directory"}}) {
    SCOPED_TRACE(c.name);
    Workspace workspace;
    Result<fs::path> bundle = unpack_package(workspace.path, workspace.package, c.tools);
    ASSERT_FALSE(bundle);
    EXPECT_EQ(bundle.error().one_line(), c.message);
  }
}

TEST(ToolOutputText, DecodesLossilyAndTrimsUnicodeWhiteSpace) {
  struct Case {
    std::string raw;
    std::string text;
  };
  // An invalid sequence gives one replacement for its longest valid beginning: f0 9f 98 before "x"
  // is a truncated but valid start, so one, while in e0 80 80 the second byte can't follow e0, so
  // each byte counts alone. Literals such as "\xff" "b" are split because a hex escape would
  // otherwise take in the "b" as another digit.
  const Case cases[] = {
      {"com.dorvanek.desktop\n", "com.dorvanek.desktop"},
      {" \t\r\n\v\f\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000x y\u3000\n", "x y"},
      {"\u200bx", "\u200bx"},  // a zero-width space is not white space
      {"", ""},
      {" \n ", ""},
      {"a\xff" "b", "a\uFFFDb"},
      {"\xe0\x80\x80", "\uFFFD\uFFFD\uFFFD"},  // overlong: every byte is replaced
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xf0\x9f\x98" "x", "\uFFFDx"},  // a truncated sequence is one replacement
      {"\n\xc3" "\n", "\uFFFD"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const Case& c : cases) {
    // PrintToString escapes control characters and invalid bytes, which keeps the trace readable.
    SCOPED_TRACE(::testing::PrintToString(c.raw));
    EXPECT_EQ(tool_output_text(c.raw), c.text);
  }
}

#if defined(__linux__)
// The property-list tool stand-in, called the way the installer calls plutil.
TEST(PlutilStandIn, PrintsTheStringValueOfXmlAndBinaryPropertyLists) {
  ScratchDir scratch;
  // Binary property lists keep lengths of 15 or more in a separate integer, and 300 does not fit
  // in one byte, so the second entry tests that longer form as well as a short string.
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"CFBundleIdentifier", "com.dorvanek.desktop"}, {"Long", std::string(300, 'z')}};
  testing::write_file(scratch.path() / "xml.plist", testing::xml_plist(entries));
  testing::write_file(scratch.path() / "binary.plist", testing::binary_plist(entries));
  for (const char* file : {"xml.plist", "binary.plist"}) {
    for (const auto& [key, value] : entries) {
      SCOPED_TRACE(std::string(file) + " " + key);
      Result<ChildResult> result =
          run_child(testing::test_settings().tools.plutil,
                    {"-extract", key, "raw", "-o", "-", (scratch.path() / file).string()}, StreamMode::Null,
                    StreamMode::Capture, StreamMode::Capture);
      // Two separate checks: the Result says whether run_child itself worked, and success() how
      // the tool ended.
      ASSERT_TRUE(result) << result.error().one_line();
      EXPECT_TRUE(result->success()) << result->err;
      // Exactly one line feed follows the value, the same ending that the first tool_output_text
      // case trims.
      EXPECT_EQ(result->out, value + "\n");
    }
  }
}

TEST(PlutilStandIn, FailsWithAMessageOnStandardError) {
  ScratchDir scratch;
  const std::string plist = (scratch.path() / "Info.plist").string();
  // Count is a well-formed integer entry, so asking for it fails because of its type and not
  // because the file can't be parsed.
  testing::write_file(plist,
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                      "<key>CFBundleIdentifier</key><string>com.dorvanek.desktop</string>"
                      "<key>Count</key><integer>3</integer></dict></plist>\n");
  testing::write_file(scratch.path() / "garbage.plist", "garbage\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  // Each row departs from a working call in one respect: the key, the value's type, the file, the
  // format, the output or the number of arguments. none.plist is never written.
  const Case cases[] = {
      {"a missing key", {"-extract", "CFBundleName", "raw", "-o", "-", plist}},
      {"a value that is not a string", {"-extract", "Count", "raw", "-o", "-", plist}},
      {"a file that is not a property list",
       {"-extract", "CFBundleIdentifier", "raw", "-o", "-", (scratch.path() / "garbage.plist").string()}},
      {"a missing file",
       {"-extract", "CFBundleIdentifier", "raw", "-o", "-", (scratch.path() / "none.plist").string()}},
      {"another output format", {"-extract", "CFBundleIdentifier", "xml1", "-o", "-", plist}},
      {"another output file", {"-extract", "CFBundleIdentifier", "raw", "-o", "out.txt", plist}},
      {"a missing file argument", {"-extract", "CFBundleIdentifier", "raw", "-o", "-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<ChildResult> result = run_child(testing::test_settings().tools.plutil, c.args, StreamMode::Null,
                                           StreamMode::Capture, StreamMode::Capture);
    ASSERT_TRUE(result) << result.error().one_line();
    EXPECT_FALSE(result->success());
    // Standard output must stay empty on failure, so that no partial value can be taken for an
    // identifier.
    EXPECT_EQ(result->out, "");
    EXPECT_NE(result->err, "");
  }
}
#endif  // the stand-in is Linux's; a Mac has /usr/bin/plutil

}  // namespace
}  // namespace velmarion
