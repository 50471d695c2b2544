#pragma once
// SecretBuffer: a byte string for secret material. Its storage is wiped with
// sodium_memzero before it is released: on destruction, on clear(), when it is
// moved from, and whenever a growth moves the bytes to a larger block (the old
// block is wiped by the allocator).
#include <cstddef>
#include <new>
#include <string>
#include <string_view>

namespace zelk::vault {

void secure_zero(void* p, std::size_t n) noexcept;

// An allocator that wipes every block before handing it back.
template <class T>
struct ZeroingAllocator {
  using value_type = T;
  ZeroingAllocator() noexcept = default;
  template <class U>
  ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept {
    secure_zero(p, n * sizeof(T));
    ::operator delete(p);
  }
  template <class U>
  bool operator==(const ZeroingAllocator<U>&) const noexcept { return true; }
};

class SecretBuffer {
 public:
  using String = std::basic_string<char, std::char_traits<char>, ZeroingAllocator<char>>;

  SecretBuffer() = default;
  explicit SecretBuffer(std::string_view s) : s_(s.data(), s.size()) {}
  SecretBuffer(const SecretBuffer& o) : s_(o.s_) {}
  SecretBuffer(SecretBuffer&& o) noexcept : s_(std::move(o.s_)) { o.wipe(); }
  SecretBuffer& operator=(const SecretBuffer& o) {
    if (this != &o) assign(o.view());
    return *this;
  }
  SecretBuffer& operator=(SecretBuffer&& o) noexcept {
    if (this != &o) {
      wipe();
      s_ = std::move(o.s_);
      o.wipe();
    }
    return *this;
  }
  ~SecretBuffer() { wipe(); }

  std::string_view view() const noexcept { return {s_.data(), s_.size()}; }
  const char* data() const noexcept { return s_.data(); }
  char* data() noexcept { return s_.data(); }
  std::size_t size() const noexcept { return s_.size(); }
  std::size_t capacity() const noexcept { return s_.capacity(); }
  bool empty() const noexcept { return s_.empty(); }
  char operator[](std::size_t i) const noexcept { return s_[i]; }
  char& operator[](std::size_t i) noexcept { return s_[i]; }

  void assign(std::string_view v) {
    wipe();
    s_.append(v.data(), v.size());
  }
  void append(std::string_view v) { s_.append(v.data(), v.size()); }
  void push_back(char c) { s_.push_back(c); }
  void reserve(std::size_t n) { s_.reserve(n); }
  // Grows or shrinks; new bytes are zero. Shrinking wipes the dropped tail.
  void resize(std::size_t n) {
    if (n < s_.size()) secure_zero(s_.data() + n, s_.size() - n);
    s_.resize(n);
  }
  // Wipes the whole capacity and leaves the buffer empty.
  void clear() noexcept { wipe(); }

  friend bool operator==(const SecretBuffer& a, const SecretBuffer& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const SecretBuffer& a, std::string_view b) noexcept { return a.view() == b; }

 private:
  void wipe() noexcept {
    // capacity() covers the inline buffer too, which the allocator never sees.
    secure_zero(s_.data(), s_.capacity());
    s_.clear();
  }
  String s_;
};

// Standard Base64 (RFC 4648, "+", "/", "=" padding) of `bytes`, in a buffer
// wiped on release.
SecretBuffer base64(std::string_view bytes);

// `s` in a plain string with a block of its own, however short: never in the
// string's inline buffer, whose bytes a move copies and leaves behind in the
// string moved from (a coroutine's frame, a thread's stack). Moved on into a
// request, the block goes with it, and the request's one wipe takes it.
std::string heap_text(std::string_view s);

}  // namespace zelk::vault
