/*
 * Passes body bytes to a reader in arrival order, either straight into a lent buffer or through a
 * store that is read from kept_offset_ on. The reader empties the store with take_kept before it
 * calls lend, because receive bypasses the lent buffer while unread bytes remain.
 */
#include "net/body_buffer.hpp"

#include <algorithm>
#include <cstring>

namespace velmarion {

void BodyBuffer::receive(const std::byte* data, std::size_t length) {
  std::size_t direct = 0;
  if (!target_.empty() && kept_offset_ == kept_.size()) {
    // With 10 bytes lent, 4 of them filled and 16 arriving, 6 go direct and 10 are kept.
    direct = std::min(length, target_.size() - filled_);
    if (direct > 0) std::memcpy(target_.data() + filled_, data, direct);
    filled_ += direct;
  }
  if (direct < length) kept_.insert(kept_.end(), data + direct, data + length);
}

std::size_t BodyBuffer::take_kept(std::span<std::byte> buffer) {
  const std::size_t count = std::min(kept_.size() - kept_offset_, buffer.size());
  if (count == 0) return 0;  // an empty store may have no storage at all: no memcpy from null
  std::memcpy(buffer.data(), kept_.data() + kept_offset_, count);
  kept_offset_ += count;
  // Until the last kept byte is read only the offset moves, so no bytes are shifted.
  if (kept_offset_ == kept_.size()) {
    kept_.clear();
    kept_offset_ = 0;
  }
  return count;
}

std::string BodyBuffer::take_all_kept() {
  std::string all(reinterpret_cast<const char*>(kept_.data()) + kept_offset_,
                  kept_.size() - kept_offset_);
  kept_.clear();
  kept_offset_ = 0;
  return all;
}

void BodyBuffer::lend(std::span<std::byte> buffer) {
  target_ = buffer;
  filled_ = 0;
}

std::size_t BodyBuffer::give_back() {
  const std::size_t count = filled_;
  target_ = {};
  filled_ = 0;
  return count;
}

}  // namespace velmarion
