/*
 * Checks the length-prefixed framing between browser and host, and the wiping of strings, entirely
 * in memory. ScriptReader feeds prepared bytes to read_message in small, interrupted pieces, and
 * StringWriter captures what write_message emits. Test input is built with prefix(), which writes
 * the length in the machine's own byte order, as native messaging requires. The reading tests tell
 * four outcomes apart: a message, a clean end, a length over the limit and a failure.
 */
#include <cerrno>
#include <cstring>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "zelk/browser_host/framing.hpp"

using namespace zelk::browser_host;
using namespace zelk::browser_host::framing;

namespace {

// Serves bytes in chunks of at most `chunk`, interrupting every other read
// with EINTR, then ends (or fails with `fail_errno` when set).
class ScriptReader final : public Reader {
 public:
  // The default chunk of 3 is smaller than the 4-byte prefix, so even the length arrives over
  // several reads.
  explicit ScriptReader(std::string bytes, std::size_t chunk = 3, int fail_errno = 0)
      : bytes_(std::move(bytes)), chunk_(chunk), fail_(fail_errno) {}
  std::expected<std::size_t, IoError> read(std::span<char> buf) override {
    ++calls_;
    // Every even call fails without consuming anything, so a reader that does not retry on EINTR
    // cannot get through a frame.
    if (calls_ % 2 == 0) return std::unexpected(IoError{EINTR, "interrupted"});
    if (pos_ == bytes_.size()) {
      // The error appears only after all bytes were served, which allows a failure in the middle
      // of a frame.
      if (fail_) return std::unexpected(IoError{fail_, std::strerror(fail_)});
      return 0;
    }
    const auto n = std::min({buf.size(), chunk_, bytes_.size() - pos_});
    std::memcpy(buf.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  std::size_t consumed() const { return pos_; }

 private:
  std::string bytes_;
  std::size_t chunk_;
  int fail_;
  std::size_t pos_ = 0;
  int calls_ = 0;
};

class StringWriter final : public Writer {
 public:
  std::expected<void, IoError> write_all(std::string_view b) override {
    // Fails before appending, so `out` stays as it was.
    if (broken) return std::unexpected(IoError{EPIPE, "broken pipe"});
    out.append(b);
    return {};
  }
  std::expected<void, IoError> flush() override {
    ++flushes;
    return {};
  }
  std::string out;
  int flushes = 0;
  bool broken = false;
};

std::string prefix(std::uint32_t n) {
  std::string p(4, '\0');
  std::memcpy(p.data(), &n, 4);
  return p;
}

TEST(Framing, ReadsFramesUntilCleanEnd) {
  // The middle frame has length 0 and must come back as an empty message, not as the end. End is
  // reported only when input stops between frames.
  ScriptReader in(prefix(2) + "{}" + prefix(0) + prefix(5) + "hello", 3);
  auto a = read_message(in);
  ASSERT_TRUE(std::holds_alternative<Message>(a));
  EXPECT_EQ(std::get<Message>(a).body.view(), "{}");
  auto b = read_message(in);
  ASSERT_TRUE(std::holds_alternative<Message>(b));
  EXPECT_TRUE(std::get<Message>(b).body.empty());
  auto c = read_message(in);
  ASSERT_TRUE(std::holds_alternative<Message>(c));
  EXPECT_EQ(std::get<Message>(c).body.view(), "hello");
  EXPECT_TRUE(std::holds_alternative<End>(read_message(in)));
}

TEST(Framing, LengthLimitIsInclusive) {
  const std::string body(kMaxFrame, 'x');
  ScriptReader exact(prefix(kMaxFrame) + body, kMaxFrame);
  auto a = read_message(exact);
  ASSERT_TRUE(std::holds_alternative<Message>(a));
  EXPECT_EQ(std::get<Message>(a).body.size(), kMaxFrame);

  ScriptReader over(prefix(kMaxFrame + 1) + "abc", 64);
  auto b = read_message(over);
  ASSERT_TRUE(std::holds_alternative<TooLarge>(b));
  EXPECT_EQ(std::get<TooLarge>(b).length, kMaxFrame + 1);
  EXPECT_EQ(over.consumed(), 4u);  // the body is never read

  // The largest 32-bit length must be refused too; adding the prefix size to it in 32 bits would
  // wrap to a small number.
  ScriptReader huge(prefix(0xFFFFFFFFu), 64);
  EXPECT_TRUE(std::holds_alternative<TooLarge>(read_message(huge)));
}

TEST(Framing, TruncatedAndBrokenInputFails) {
  struct Case {
    std::string bytes;
    int fail_errno;
    std::string text;
  };
  // Two stray bytes are a truncated prefix, whereas no bytes at all would be a clean end. With EIO
  // set, the system's error text wins over the truncation text.
  const Case cases[] = {
      {std::string("\x02\x00", 2), 0, "truncated length prefix"},
      {prefix(10) + "abcd", 0, "truncated message body"},
      {"", EIO, std::strerror(EIO)},
      {prefix(10) + "abcd", EIO, std::strerror(EIO)},
  };
  for (const auto& c : cases) {
    ScriptReader in(c.bytes, 3, c.fail_errno);
    auto r = read_message(in);
    ASSERT_TRUE(std::holds_alternative<Failed>(r)) << c.text;
    EXPECT_EQ(std::get<Failed>(r).error.text, c.text);
  }
}

TEST(Framing, WritesNativeOrderPrefixAndRefusesOverlongReplies) {
  StringWriter w;
  ASSERT_TRUE(write_message(w, "{\"ok\":true}"));
  // The body {"ok":true} is 11 bytes long; the prefix does not count itself.
  EXPECT_EQ(w.out, prefix(11) + "{\"ok\":true}");
  EXPECT_EQ(w.flushes, 1);

  StringWriter exact;
  ASSERT_TRUE(write_message(exact, std::string(kMaxFrame, 'y')));
  EXPECT_EQ(exact.out.size(), kMaxFrame + 4);

  StringWriter over;
  auto r = write_message(over, std::string(kMaxFrame + 1, 'y'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "reply exceeds 1 MiB");
  // The size is checked before anything is written, since a lone prefix or partial body would
  // leave the browser out of step with the stream.
  EXPECT_TRUE(over.out.empty());
  EXPECT_EQ(over.flushes, 0);

  StringWriter broken;
  broken.broken = true;
  EXPECT_FALSE(write_message(broken, "{}"));
}

TEST(Wipe, ClearsTheWholeAllocation) {
  std::string s = "secret value";
  // Must come before data() is taken: growing to 64 moves the string to a new buffer, and an
  // earlier pointer would dangle.
  s.reserve(64);
  const char* p = s.data();
  wipe(s);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(std::string(p, 12), std::string(12, '\0'));
}

}  // namespace
