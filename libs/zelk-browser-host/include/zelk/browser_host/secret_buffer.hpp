// A byte buffer for message, reply and secret bytes: overwritten with zeros
// (its length, then its whole allocation) whenever it lets go of memory.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace zelk::browser_host {

// Overwrites a string's bytes, then the rest of its allocation, with zeros.
void wipe(std::string& s) noexcept;

class SecretBuffer {
 public:
  SecretBuffer() = default;
  // An empty buffer with room for `capacity` bytes.
  static SecretBuffer with_capacity(std::size_t capacity);
  // A buffer of `size` zero bytes, allocated at exactly that size.
  static SecretBuffer zeros(std::size_t size);
  static SecretBuffer copy_of(std::string_view bytes);

  SecretBuffer(SecretBuffer&& other) noexcept;
  SecretBuffer& operator=(SecretBuffer&& other) noexcept;
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  ~SecretBuffer() { clear(); }

  char* data() noexcept { return data_.get(); }
  const char* data() const noexcept { return data_.get(); }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  std::string_view view() const noexcept { return {data_.get(), size_}; }

  // Appends; grows (moving the bytes and wiping the old block) only when the
  // reserved room runs out.
  void append(std::string_view bytes);
  void push_back(char c) { append(std::string_view(&c, 1)); }
  // Shortens to `n` bytes, wiping the bytes given up.
  void truncate(std::size_t n) noexcept;
  // Wipes and releases everything.
  void clear() noexcept;

 private:
  void grow(std::size_t min_capacity);

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace zelk::browser_host
