// In-memory standard input and output for driving the host's loop.
#pragma once

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/browser_host/framing.hpp"

namespace zelk::browser_host::test {

inline std::string frame(std::string_view body) {
  const auto n = static_cast<std::uint32_t>(body.size());
  std::string out(4, '\0');
  std::memcpy(out.data(), &n, 4);
  out.append(body);
  return out;
}

inline std::string prefix_only(std::uint32_t n) {
  std::string out(4, '\0');
  std::memcpy(out.data(), &n, 4);
  return out;
}

class MemoryReader final : public framing::Reader {
 public:
  explicit MemoryReader(std::string bytes, int fail_errno = 0) : bytes_(std::move(bytes)), fail_(fail_errno) {}
  std::expected<std::size_t, framing::IoError> read(std::span<char> buf) override {
    if (pos_ == bytes_.size()) {
      if (fail_) return std::unexpected(framing::IoError{fail_, std::strerror(fail_)});
      return 0;
    }
    const auto n = std::min(buf.size(), bytes_.size() - pos_);
    std::memcpy(buf.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string bytes_;
  int fail_;
  std::size_t pos_ = 0;
};

// Collects the frames written; fails every write after `fail_after` frames.
class MemoryWriter final : public framing::Writer {
 public:
  explicit MemoryWriter(std::optional<std::size_t> fail_after = std::nullopt) : fail_after_(fail_after) {}
  std::expected<void, framing::IoError> write_all(std::string_view bytes) override {
    if (fail_after_ && frames_done_ >= *fail_after_) return std::unexpected(framing::IoError{EPIPE, "broken pipe"});
    raw_.append(bytes);
    return {};
  }
  std::expected<void, framing::IoError> flush() override {
    ++frames_done_;
    return {};
  }
  // The bodies of the frames written, in order.
  std::vector<std::string> bodies() const {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos + 4 <= raw_.size()) {
      std::uint32_t n = 0;
      std::memcpy(&n, raw_.data() + pos, 4);
      out.push_back(raw_.substr(pos + 4, n));
      pos += 4 + n;
    }
    return out;
  }

 private:
  std::optional<std::size_t> fail_after_;
  std::size_t frames_done_ = 0;
  std::string raw_;
};

}  // namespace zelk::browser_host::test
