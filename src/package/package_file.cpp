#include "package/package_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/flush.hpp"
#include "base/write_all.hpp"

namespace velmarion {

FlushAhead::FlushAhead(int fd, std::uint64_t step) : fd_(fd), step_(step) {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // no thread: the final flush simply has everything to do
  }
}

FlushAhead::~FlushAhead() { (void)stop(); }

Status FlushAhead::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  if (error_) return fail(*error_);
  return {};
}

void FlushAhead::written(std::uint64_t total) {
  if (total - announced_ < step_ || !thread_.joinable()) return;
  announced_ = total;
  {
    std::lock_guard lock(mutex_);
    target_ = total;
  }
  wake_.notify_one();
}

void FlushAhead::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || target_ > flushed_; });
    if (target_ <= flushed_) return;  // stopping, and every flush asked for is done
    const std::uint64_t target = target_;
    lock.unlock();
    // The host and the drive write out the data while the download goes on, instead of all of
    // it at the end. Only data: the metadata goes with the final flush.
#if defined(__APPLE__)
    const int result = ::fsync(fd_);
#else
    const int result = ::fdatasync(fd_);
#endif
    std::optional<InstallerError> failure;
    if (result != 0) failure = os_error(errno);
    lock.lock();
    if (!error_) error_ = std::move(failure);
    flushed_ = target;
  }
}

Result<PackageFile> PackageFile::create(const std::filesystem::path& path,
                                        std::uint64_t flush_step) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(os_error(errno));
  PackageFile file{UniqueFd(fd)};
  if (flush_step > 0) file.ahead_ = std::make_unique<FlushAhead>(fd, flush_step);
  return file;
}

PackageFile::~PackageFile() {
  ahead_.reset();  // before the descriptor goes: its number could be reused at once
}

Status PackageFile::write_all(std::span<const std::byte> bytes) {
  TRY(velmarion::write_all(fd_.get(), bytes));
  written_ += bytes.size();
  if (ahead_) ahead_->written(written_);
  return {};
}

Status PackageFile::flush_to_stable_storage() {
  Status failed_ahead = ahead_ ? ahead_->stop() : Status{};
  ahead_.reset();
  TRY(flush_through_drive(fd_.get()));
  // a write-out error that a flush ahead saw is not reported a second time by this one, and goes
  // up only once the flush has run
  TRY(std::move(failed_ahead));
  return {};
}

}  // namespace velmarion
