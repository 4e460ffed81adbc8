#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "base/flush.hpp"
#include "support/files.hpp"

namespace velmarion {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;
using testing::write_file;

std::string outcome(const Status& status) { return status ? "ok" : status.error().one_line(); }

// A bundle-like tree with everything a walk must step around: links to folders and files
// elsewhere, a dangling link, and a FIFO (an open without O_NONBLOCK would wait for a writer
// forever).
fs::path make_tree(const fs::path& parent) {
  const fs::path root = parent / "Velmarion.app";
  fs::create_directories(root / "Contents" / "MacOS");
  fs::create_directories(root / "Contents" / "Resources" / "deep" / "er");
  write_file(root / "Contents" / "MacOS" / "app", "#!/bin/sh\n", fs::perms(0755));
  write_file(root / "Contents" / "Resources" / "deep" / "er" / "data", "data");
  fs::create_symlink(parent / "outside", root / "Contents" / "to-outside-folder");
  fs::create_symlink(parent / "outside" / "secret", root / "Contents" / "to-outside-file");
  fs::create_symlink("nothing-here", root / "Contents" / "dangling");
  if (::mkfifo((root / "Contents" / "pipe").c_str(), 0644) != 0) throw std::runtime_error("mkfifo");
  fs::create_directories(parent / "outside");
  write_file(parent / "outside" / "secret", "secret");
  return root;
}

// A volume that cannot drain the drive's queue is flushed as well as it can be, an interrupted
// flush is asked again, and a real failure fails: decided here for the Mac's F_FULLFSYNC.
TEST(Flush, ADriveFlushErrorFallsBackIsRetriedOrFails) {
  struct Case {
    int error;
    DriveFlushRefusal expected;
  };
  const Case cases[] = {
      {ENOTSUP, DriveFlushRefusal::FallBack},
      // another number than ENOTSUP on Darwin (102 and 45), the same on Linux
      {EOPNOTSUPP, DriveFlushRefusal::FallBack},
      {EINVAL, DriveFlushRefusal::FallBack},
      {ENOTTY, DriveFlushRefusal::FallBack},
      {EINTR, DriveFlushRefusal::Retry},
      {EIO, DriveFlushRefusal::Fail},
      {ENOSPC, DriveFlushRefusal::Fail},
      {EBADF, DriveFlushRefusal::Fail},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(drive_flush_refusal(c.error), c.expected) << std::strerror(c.error);
  }
}

TEST(Flush, WalksEveryFileAndFolderWithoutFollowingLinksOrBlocking) {
  ScratchDir scratch;
  const fs::path root = make_tree(scratch.path());
  EXPECT_EQ(outcome(fsync_each_in_tree(root)), "ok");
  EXPECT_EQ(outcome(fsync_each_in_tree(root / "Contents" / "MacOS" / "app")), "ok");
  EXPECT_EQ(outcome(fsync_each_in_tree(root / "Contents" / "dangling")), "ok");
  EXPECT_EQ(outcome(system_durability().flush_tree(root)), "ok");
  EXPECT_EQ(outcome(system_durability().flush_folder(root / "Contents")), "ok");

  // what is not there fails with the system's words
  const std::string missing = outcome(fsync_each_in_tree(scratch.path() / "gone"));
  EXPECT_EQ(missing, std::strerror(ENOENT));
  EXPECT_EQ(outcome(system_durability().flush_tree(scratch.path() / "gone")), missing);
  EXPECT_EQ(outcome(system_durability().flush_folder(scratch.path() / "gone")), missing);
  // a link in the place of the tree is not followed; one in the place of a folder is (a linked
  // Applications folder), and one leading nowhere fails with the system's words
  EXPECT_NE(outcome(system_durability().flush_tree(root / "Contents" / "to-outside-folder")), "ok");
  EXPECT_EQ(outcome(system_durability().flush_folder(root / "Contents" / "to-outside-folder")),
            "ok");
  EXPECT_EQ(outcome(system_durability().flush_folder(root / "Contents" / "dangling")), missing);
  EXPECT_EQ(outcome(system_durability().flush_folder(root / "Contents" / "to-outside-file")),
            std::strerror(ENOTDIR));
}

// Runs `check` in a child as the unprivileged user "nobody", in `folder`, and returns what it
// wrote back. The child goes into the folder before it gives up root, so that the folders above
// it need not be open to nobody (a Mac's temporary folder is its user's alone).
std::string as_nobody(const fs::path& folder, const std::function<std::string()>& check) {
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) return "no user nobody";
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::string answer = "cannot become nobody";
    if (::chdir(folder.c_str()) == 0 && ::setgroups(0, nullptr) == 0 &&
        ::setgid(nobody->pw_gid) == 0 && ::setuid(nobody->pw_uid) == 0) {
      answer = check();
    }
    (void)!::write(pipe_fds[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string answer;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return answer;
}

// A file or folder of the bundle that its user cannot read cannot be opened to be flushed: the
// walk (the macOS flush) then fails with the system's error instead of calling unflushed data
// safe, while one syncfs (the Linux flush) needs only the bundle folder itself. Links to what the
// user cannot read are never followed, so they fail nothing.
TEST(Flush, WhatTheUserCannotReadFailsTheWalkWithTheSystemsError) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to hand a tree over to the user nobody";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "there is no user nobody here to run as";
  ScratchDir scratch;
  const fs::path root = make_tree(scratch.path());
  for (const auto& entry : fs::recursive_directory_iterator(scratch.path())) {
    ::lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid);
  }
  ::chown(scratch.path().c_str(), nobody->pw_uid, nobody->pw_gid);
  ::chown((scratch.path() / "outside" / "secret").c_str(), 0, 0);
  fs::permissions(scratch.path() / "outside" / "secret", fs::perms(0600));
  ::chown((scratch.path() / "outside").c_str(), 0, 0);
  fs::permissions(scratch.path() / "outside", fs::perms(0700));

  const std::string denied = std::strerror(EACCES);
  // the tree as nobody reaches it: from the scratch folder
  const fs::path tree = root.lexically_relative(scratch.path());
  const auto nobody_does = [&](const std::function<std::string()>& check) {
    return as_nobody(scratch.path(), check);
  };
  EXPECT_EQ(nobody_does([&] { return outcome(fsync_each_in_tree(tree)); }), "ok")
      << "links to what the user cannot read";

  const fs::path file = root / "Contents" / "MacOS" / "app";
  fs::permissions(file, fs::perms(0300));  // written and run, never read
  EXPECT_EQ(nobody_does([&] { return outcome(fsync_each_in_tree(tree)); }), denied);
  EXPECT_EQ(nobody_does([&] { return outcome(system_durability().flush_tree(tree)); }), "ok");
  fs::permissions(file, fs::perms(0755));

  const fs::path folder = root / "Contents" / "Resources" / "deep";
  fs::permissions(folder, fs::perms(0300));
  EXPECT_EQ(nobody_does([&] { return outcome(fsync_each_in_tree(tree)); }), denied);
  fs::permissions(folder, fs::perms(0755));

  fs::permissions(root, fs::perms(0300));
  EXPECT_EQ(nobody_does([&] { return outcome(system_durability().flush_tree(tree)); }), denied);
  EXPECT_EQ(nobody_does([&] { return outcome(system_durability().flush_folder(tree)); }), denied);
  fs::permissions(root, fs::perms(0755));
}

}  // namespace
}  // namespace velmarion
