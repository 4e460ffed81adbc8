/*
 * Moves chunks from a reader to the verifier through a ring of equal slots in one allocation. The
 * reader calls acquire, fills the slot, then calls submit; run hashes the slots in the same order.
 * The mutex guards the indices and the queue count, and one condition variable wakes both sides.
 */
#include "package/verifier_thread.hpp"

#include <system_error>

namespace velmarion {

VerifierThread::VerifierThread(PackageVerifier& verifier, std::size_t slot_size, std::size_t slots)
    : verifier_(verifier),
      slot_size_(slot_size),
      memory_(std::make_unique<std::byte[]>(slot_size * slots)),  // value-initialised: zeros
      lengths_(slots, 0) {}

void VerifierThread::start() {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    inline_ = true;
  }
}

VerifierThread::~VerifierThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::span<std::byte> VerifierThread::acquire() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queued_ < lengths_.size(); });
  return {memory_.get() + next_fill_ * slot_size_, slot_size_};
}

void VerifierThread::submit(std::size_t count) {
  if (inline_) {
    // The indices and queued_ stay as they are, so acquire hands out the same slot again and drain
    // returns at once.
    verifier_.update({memory_.get() + next_fill_ * slot_size_, count});
    return;
  }
  {
    std::lock_guard lock(mutex_);
    lengths_[next_fill_] = count;
    next_fill_ = (next_fill_ + 1) % lengths_.size();
    ++queued_;
  }
  changed_.notify_all();
}

void VerifierThread::drain() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queued_ == 0; });
}

void VerifierThread::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return queued_ > 0 || stopping_; });
    // Stopping wins over a non-empty queue, so a caller that needs every chunk hashed must drain
    // before destruction.
    if (stopping_) return;
    std::size_t slot = next_hash_;
    std::span<const std::byte> chunk(memory_.get() + slot * slot_size_, lengths_[slot]);
    lock.unlock();
    verifier_.update(chunk);  // the reader never touches a queued slot
    lock.lock();
    next_hash_ = (next_hash_ + 1) % lengths_.size();
    // Counted down only after update returns: until then acquire cannot hand out this slot and
    // drain keeps waiting.
    --queued_;
    changed_.notify_all();
  }
}

}  // namespace velmarion
