/*
 * Prepares the roots in the form the loaded libcurl accepts, asking curl_ways() first and touching
 * the disk only when blobs are not taken. A failure to make the folder or the file is reported
 * under ROOTS_NOT_STORED.
 */
#include "net/private_roots.hpp"

#include <fcntl.h>

#include <cerrno>

#include "base/unique_fd.hpp"
#include "base/write_all.hpp"
#include "net/curl_library.hpp"
#include "net/http_texts.hpp"

namespace velmarion {
namespace {

Status write_private_roots(const std::string& path, std::string_view roots_pem) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail(os_error(errno));
  TRY(write_all(fd.get(), roots_pem));
  // A write error may surface only at close, and ignoring it could leave curl reading an
  // incomplete file.
  if (fd.close() != 0) return fail(os_error(errno));
  return {};
}

}  // namespace

Result<PrivateRoots> PrivateRoots::create(std::string_view roots_pem) {
  PrivateRoots roots;
  roots.pem_ = roots_pem;
  if (curl_ways().roots_as_blob) return roots;
  Result<TempFolder> folder = TempFolder::create(PRIVATE_ROOTS_PREFIX);
  if (!folder) return fail(context(ROOTS_NOT_STORED, std::move(folder.error())));
  // Taken before the next line moves the folder away.
  roots.file_ = (folder->path() / "roots.pem").string();
  roots.folder_.emplace(std::move(*folder));
  if (Status written = write_private_roots(roots.file_, roots_pem); !written) {
    return fail(context(ROOTS_NOT_STORED, std::move(written.error())));
  }
  return roots;
}

}  // namespace velmarion
