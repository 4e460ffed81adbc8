// VerifierThread: feeds the package verifier on a thread of its own, overlapped with receiving
// and writing, from a fixed ring of chunk buffers allocated once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "package/verifier.hpp"

namespace velmarion {

class VerifierThread {
 public:
  // `slots` buffers of `slot_size` bytes, zero-filled once.
  VerifierThread(PackageVerifier& verifier, std::size_t slot_size, std::size_t slots);
  // Starts the hashing thread. When no thread can be had, chunks are hashed on the caller's
  // thread as they are submitted: slower, never wrong.
  void start();
  VerifierThread(const VerifierThread&) = delete;
  VerifierThread& operator=(const VerifierThread&) = delete;
  // Stops the thread; chunks not yet hashed are dropped.
  ~VerifierThread();

  // The next buffer to read into; waits while every buffer is still being hashed.
  std::span<std::byte> acquire();
  // Hands the first `count` bytes of the acquired buffer to the verifier, after all earlier ones.
  void submit(std::size_t count);
  // Waits until every submitted chunk has been fed to the verifier.
  void drain();

 private:
  void run();

  PackageVerifier& verifier_;
  const std::size_t slot_size_;
  std::unique_ptr<std::byte[]> memory_;
  std::vector<std::size_t> lengths_;
  std::size_t next_fill_ = 0;  // the slot the reader fills next
  std::size_t next_hash_ = 0;  // the slot the hasher takes next
  std::size_t queued_ = 0;     // submitted, not yet hashed (including the one being hashed)
  bool stopping_ = false;
  bool inline_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};

}  // namespace velmarion
