// SecretBytes: a buffer for a password or key material that is wiped when it goes.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <sodium.h>

namespace velmarion::release_tool {

class SecretBytes {
 public:
  // `capacity` bytes, all zero, of which none are in use yet. The buffer never grows, so no
  // copy of the secret is left behind in freed memory.
  explicit SecretBytes(std::size_t capacity) : bytes_(capacity) {}
  SecretBytes(SecretBytes&& other) noexcept
      : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}
  SecretBytes& operator=(SecretBytes&&) = delete;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { sodium_memzero(bytes_.data(), bytes_.size()); }

  // The whole buffer, to be filled; `use` then says how much of it holds the secret.
  std::span<std::byte> buffer() { return bytes_; }
  void use(std::size_t size) { size_ = size; }

  std::span<const std::byte> bytes() const { return {bytes_.data(), size_}; }
  std::string_view text() const { return {reinterpret_cast<const char*>(bytes_.data()), size_}; }
  std::size_t size() const { return size_; }

 private:
  std::vector<std::byte> bytes_;
  std::size_t size_ = 0;
};

// Wipes a plain value that holds a secret (a key, a derived stream) when the guard goes.
template <typename T>
class WipedOnExit {
 public:
  explicit WipedOnExit(T& value) : value_(value) {}
  WipedOnExit(const WipedOnExit&) = delete;
  WipedOnExit& operator=(const WipedOnExit&) = delete;
  ~WipedOnExit() { sodium_memzero(&value_, sizeof value_); }

 private:
  static_assert(std::is_trivially_copyable_v<T>);
  T& value_;
};

}  // namespace velmarion::release_tool
