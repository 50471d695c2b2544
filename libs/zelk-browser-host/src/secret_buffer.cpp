#include "zelk/browser_host/secret_buffer.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace zelk::browser_host {

void wipe(std::string& s) noexcept {
  // The allocation behind a std::string is size() + 1 ... capacity() + 1
  // bytes; everything up to capacity() is ours to overwrite.
  if (s.capacity() > 0) sodium_memzero(s.data(), s.capacity());
  s.clear();
}

SecretBuffer SecretBuffer::with_capacity(std::size_t capacity) {
  SecretBuffer b;
  if (capacity > 0) {
    b.data_ = std::make_unique<char[]>(capacity);
    b.capacity_ = capacity;
  }
  return b;
}

SecretBuffer SecretBuffer::zeros(std::size_t size) {
  SecretBuffer b = with_capacity(size);  // make_unique<char[]> value-initialises
  b.size_ = size;
  return b;
}

SecretBuffer SecretBuffer::copy_of(std::string_view bytes) {
  SecretBuffer b = with_capacity(bytes.size());
  b.append(bytes);
  return b;
}

SecretBuffer::SecretBuffer(SecretBuffer&& other) noexcept
    : data_(std::move(other.data_)), size_(other.size_), capacity_(other.capacity_) {
  other.size_ = other.capacity_ = 0;
}

SecretBuffer& SecretBuffer::operator=(SecretBuffer&& other) noexcept {
  if (this != &other) {
    clear();
    data_ = std::move(other.data_);
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.size_ = other.capacity_ = 0;
  }
  return *this;
}

void SecretBuffer::append(std::string_view bytes) {
  if (bytes.empty()) return;
  if (bytes.size() > capacity_ - size_) {
    if (bytes.size() > std::numeric_limits<std::size_t>::max() - size_) throw std::bad_alloc();
    const std::size_t need = size_ + bytes.size();
    grow(std::max(need, capacity_ > std::numeric_limits<std::size_t>::max() / 2 ? need : capacity_ * 2));
  }
  std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void SecretBuffer::truncate(std::size_t n) noexcept {
  if (n >= size_) return;
  sodium_memzero(data_.get() + n, size_ - n);
  size_ = n;
}

void SecretBuffer::clear() noexcept {
  if (data_) sodium_memzero(data_.get(), capacity_);
  data_.reset();
  size_ = capacity_ = 0;
}

void SecretBuffer::grow(std::size_t min_capacity) {
  auto fresh = std::make_unique<char[]>(min_capacity);
  if (size_ > 0) std::memcpy(fresh.get(), data_.get(), size_);
  const std::size_t keep = size_;
  clear();
  data_ = std::move(fresh);
  size_ = keep;
  capacity_ = min_capacity;
}

}  // namespace zelk::browser_host
