// BodyBuffer: where a response body goes as libcurl hands it over; straight into the buffer of
// the read that waits for it, and what does not fit kept for the next read.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace velmarion {

class BodyBuffer {
 public:
  // Bytes as they arrive: copied into the lent buffer while it has room and nothing is kept
  // (so the order stays), the rest kept.
  void receive(const std::byte* data, std::size_t length);

  // Moves kept bytes into `buffer`, oldest first; returns their count.
  std::size_t take_kept(std::span<std::byte> buffer);
  // Everything kept, as text; the buffer is empty afterwards.
  std::string take_all_kept();

  // A read waits: bytes that arrive go straight into `buffer` until it is full or returned.
  void lend(std::span<std::byte> buffer);
  // How many bytes the lent buffer holds so far (0 with none lent).
  std::size_t lent_filled() const { return filled_; }
  bool lent_full() const { return filled_ == target_.size(); }
  // The read ends: the lent buffer is no longer written; returns how many bytes it holds.
  std::size_t give_back();

 private:
  std::span<std::byte> target_;
  std::size_t filled_ = 0;
  std::vector<std::byte> kept_;
  std::size_t kept_offset_ = 0;
};

}  // namespace velmarion
