/* Preloaded into the placement sweep's child (LD_PRELOAD): while armed, counts the calls the
 * child makes into the system for files, folders, descriptors and child processes, and makes the
 * one numbered VELMARION_FAULT_AT (0-based) fail with an error a real disk or system gives for
 * that kind of call. On disarming it writes to the file named by VELMARION_FAULT_LOG one line per
 * counted call, its name, and for the failed one "NAME failed ERRNO". Unarmed, every call goes
 * straight through. The child arms and disarms it through velmarion_faults_arm and
 * velmarion_faults_disarm, which it finds with dlsym. C, so that each definition takes the place
 * of the C library's under the C library's own declaration. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#define MAX_CALLS 100000

static atomic_bool armed;
static pthread_mutex_t calls_lock = PTHREAD_MUTEX_INITIALIZER;
static const char* call_names[MAX_CALLS];
static long call_count;
static long fault_at = -1;
static int fault_error;

/* The realistic errors of each kind of call, taken in turn by the call's number so that a sweep
 * meets each of them; each list ends with 0. */
static const int OPENING[] = {EACCES, EMFILE, EIO, EINTR, 0};
static const int CLOSING[] = {EIO, EINTR, 0};
static const int READING[] = {EIO, EINTR, 0};
static const int WRITING[] = {ENOSPC, EIO, 0};
static const int EXAMINING[] = {EIO, EACCES, 0};
static const int MAKING[] = {EACCES, ENOSPC, EIO, 0};
static const int RENAMING[] = {EIO, ENOSPC, EACCES, 0};
static const int REMOVING[] = {EIO, EACCES, EPERM, 0};
static const int LISTING[] = {EMFILE, EACCES, 0};
static const int ENTRIES[] = {EIO, 0};
static const int LINK_READING[] = {EACCES, EIO, 0};
static const int DESCRIPTORS[] = {EMFILE, 0};
static const int PIPES[] = {EMFILE, ENFILE, 0};
static const int POLLING[] = {EINTR, ENOMEM, 0};
static const int FLUSHING[] = {EIO, ENOSPC, 0};
static const int SPAWNING[] = {EAGAIN, ENOMEM, 0};
static const int WAITING[] = {EINTR, ECHILD, 0};

/* Counts the call `name` when armed; returns the error it is to fail with, or 0. */
static int fault(const char* name, const int* errors) {
  if (!atomic_load(&armed)) return 0;
  pthread_mutex_lock(&calls_lock);
  const long number = call_count++;
  if (number < MAX_CALLS) call_names[number] = name;
  int error = 0;
  if (number == fault_at) {
    int kinds = 0;
    while (errors[kinds] != 0) ++kinds;
    error = errors[number % kinds];
    fault_error = error;
  }
  pthread_mutex_unlock(&calls_lock);
  return error;
}

static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

__attribute__((visibility("default"))) void velmarion_faults_arm(void) {
  const char* at = getenv("VELMARION_FAULT_AT");
  fault_at = at != NULL ? strtol(at, NULL, 10) : -1;
  call_count = 0;
  fault_error = 0;
  atomic_store(&armed, 1);
}

__attribute__((visibility("default"))) void velmarion_faults_disarm(void) {
  atomic_store(&armed, 0);
  const char* log = getenv("VELMARION_FAULT_LOG");
  if (log == NULL) return;
  FILE* file = fopen(log, "w");
  if (file == NULL) return;
  for (long i = 0; i < call_count && i < MAX_CALLS; ++i) {
    if (i == fault_at) {
      fprintf(file, "%s failed %d\n", call_names[i], fault_error);
    } else {
      fprintf(file, "%s\n", call_names[i]);
    }
  }
  fclose(file);
}

/* A call that fails by returning -1 with errno set. */
#define INTERPOSE(result, name, errors, parameters, arguments) \
  result name parameters {                                    \
    const int error = fault(#name, errors);                   \
    if (error != 0) {                                         \
      errno = error;                                          \
      return -1;                                              \
    }                                                         \
    result(*real) parameters = next(#name);                   \
    return real arguments;                                    \
  }

/* A call that fails by returning NULL with errno set. */
#define INTERPOSE_POINTER(result, name, errors, parameters, arguments) \
  result name parameters {                                            \
    const int error = fault(#name, errors);                           \
    if (error != 0) {                                                 \
      errno = error;                                                  \
      return NULL;                                                    \
    }                                                                 \
    result(*real) parameters = next(#name);                           \
    return real arguments;                                            \
  }

/* A call that releases what it is given whatever it reports, as close does on Linux. */
#define INTERPOSE_RELEASE(result, name, errors, parameters, arguments) \
  result name parameters {                                            \
    result(*real) parameters = next(#name);                           \
    const result done = real arguments;                               \
    const int error = fault(#name, errors);                           \
    if (error != 0) {                                                 \
      errno = error;                                                  \
      return -1;                                                      \
    }                                                                 \
    return done;                                                      \
  }

/* The opens: the mode follows only when the call creates. */
#define INTERPOSE_OPEN(name, parameters, arguments)                                         \
  int name parameters {                                                                   \
    mode_t mode = 0;                                                                      \
    if ((flags & (O_CREAT | O_TMPFILE)) != 0) {                                           \
      va_list rest;                                                                       \
      va_start(rest, flags);                                                              \
      mode = va_arg(rest, mode_t);                                                        \
      va_end(rest);                                                                       \
    }                                                                                     \
    const int error = fault(#name, OPENING);                                              \
    if (error != 0) {                                                                     \
      errno = error;                                                                      \
      return -1;                                                                          \
    }                                                                                     \
    int(*real) parameters = next(#name);                                                  \
    return real arguments;                                                                \
  }

INTERPOSE_OPEN(open, (const char* path, int flags, ...), (path, flags, mode))
INTERPOSE_OPEN(open64, (const char* path, int flags, ...), (path, flags, mode))
INTERPOSE_OPEN(openat, (int dir, const char* path, int flags, ...), (dir, path, flags, mode))
INTERPOSE_OPEN(openat64, (int dir, const char* path, int flags, ...), (dir, path, flags, mode))

INTERPOSE_RELEASE(int, close, CLOSING, (int fd), (fd))
INTERPOSE_RELEASE(int, closedir, CLOSING, (DIR * dir), (dir))
INTERPOSE(ssize_t, read, READING, (int fd, void* buffer, size_t size), (fd, buffer, size))
INTERPOSE(ssize_t, write, WRITING, (int fd, const void* buffer, size_t size), (fd, buffer, size))

INTERPOSE(int, stat, EXAMINING, (const char* path, struct stat* info), (path, info))
INTERPOSE(int, lstat, EXAMINING, (const char* path, struct stat* info), (path, info))
INTERPOSE(int, fstat, EXAMINING, (int fd, struct stat* info), (fd, info))
INTERPOSE(int, fstatat, EXAMINING, (int dir, const char* path, struct stat* info, int flags),
          (dir, path, info, flags))
INTERPOSE(int, stat64, EXAMINING, (const char* path, struct stat64* info), (path, info))
INTERPOSE(int, lstat64, EXAMINING, (const char* path, struct stat64* info), (path, info))
INTERPOSE(int, fstat64, EXAMINING, (int fd, struct stat64* info), (fd, info))
INTERPOSE(int, fstatat64, EXAMINING, (int dir, const char* path, struct stat64* info, int flags),
          (dir, path, info, flags))

INTERPOSE(int, mkdir, MAKING, (const char* path, mode_t mode), (path, mode))
INTERPOSE(int, rename, RENAMING, (const char* from, const char* to), (from, to))
INTERPOSE(int, renameat, RENAMING, (int from_dir, const char* from, int to_dir, const char* to),
          (from_dir, from, to_dir, to))
INTERPOSE(int, unlink, REMOVING, (const char* path), (path))
INTERPOSE(int, unlinkat, REMOVING, (int dir, const char* path, int flags), (dir, path, flags))
INTERPOSE(int, rmdir, REMOVING, (const char* path), (path))
INTERPOSE(int, remove, REMOVING, (const char* path), (path))

INTERPOSE_POINTER(DIR*, opendir, LISTING, (const char* path), (path))
INTERPOSE_POINTER(DIR*, fdopendir, LISTING, (int fd), (fd))
INTERPOSE_POINTER(struct dirent*, readdir, ENTRIES, (DIR * dir), (dir))
INTERPOSE_POINTER(struct dirent64*, readdir64, ENTRIES, (DIR * dir), (dir))
INTERPOSE(ssize_t, readlink, LINK_READING, (const char* path, char* buffer, size_t size),
          (path, buffer, size))
INTERPOSE(ssize_t, readlinkat, LINK_READING,
          (int dir, const char* path, char* buffer, size_t size), (dir, path, buffer, size))

INTERPOSE(int, dup, DESCRIPTORS, (int fd), (fd))
INTERPOSE(int, pipe, PIPES, (int fds[2]), (fds))
INTERPOSE(int, pipe2, PIPES, (int fds[2], int flags), (fds, flags))
INTERPOSE(int, poll, POLLING, (struct pollfd * fds, nfds_t count, int timeout),
          (fds, count, timeout))
INTERPOSE(int, fsync, FLUSHING, (int fd), (fd))
INTERPOSE(int, fdatasync, FLUSHING, (int fd), (fd))
INTERPOSE(int, syncfs, FLUSHING, (int fd), (fd))
INTERPOSE(pid_t, waitpid, WAITING, (pid_t pid, int* status, int options), (pid, status, options))

/* fcntl's third argument is an int or a pointer: passed on as the pointer-sized word it is. */
int fcntl(int fd, int command, ...) {
  va_list rest;
  va_start(rest, command);
  void* argument = va_arg(rest, void*);
  va_end(rest);
  const int error = fault("fcntl", DESCRIPTORS);
  if (error != 0) {
    errno = error;
    return -1;
  }
  int (*real)(int, int, ...) = next("fcntl");
  return real(fd, command, argument);
}

/* posix_spawn reports its error as its result. */
int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  const int error = fault("posix_spawn", SPAWNING);
  if (error != 0) return error;
  int (*real)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
              char* const[], char* const[]) = next("posix_spawn");
  return real(pid, path, actions, attributes, argv, envp);
}
