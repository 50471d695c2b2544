// The stack that reading a message used is searched, once reading is over,
// for the texts of the message's login. This program builds the reader and
// the JSON layer itself, optimised as the host is and without the
// sanitizers, whose larger frames overwrite what an optimised reader leaves
// (see CMakeLists.txt).
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "message_json.hpp"
#include "zelk/browser_host/messages.hpp"

namespace {

using namespace zelk::browser_host;

// Long enough to live on the heap, and short enough to live inside a string.
// A string moved out of its inline buffer keeps all but its first byte: the
// search is for each text without its first byte.
constexpr std::string_view kLong = "pw-LONG-marker-0123456789abcdef";
constexpr std::string_view kShort = "pwSHORTmk7";

// The part of a thread's stack below a frame that the calls made from there used.
constexpr std::size_t kStackSpan = 256 * 1024;

[[gnu::noinline]] void clear_stack() {
  char area[kStackSpan];
  explicit_bzero(area, sizeof area);
  asm volatile("" : : "r"(area) : "memory");
}

// Whether the stack between `high` - kStackSpan and the caller's frame holds `needle`.
[[gnu::noinline]] bool stack_holds(const char* high, std::string_view needle) {
  const char* sp = nullptr;
  asm volatile("mov %%rsp, %0" : "=r"(sp));
  const char* low = high - kStackSpan;
  return memmem(low, static_cast<std::size_t>(sp - 64 - low), needle.data(), needle.size()) != nullptr;
}

struct Left {
  bool long_text = false;
  bool short_text = false;
};

template <class Read>
[[gnu::noinline]] Left read_and_look(Read& read) {
  char top = 0;
  const char* high = &top;
  asm volatile("" : : "r"(high) : "memory");
  read();
  return {stack_holds(high, kLong.substr(1)), stack_holds(high, kShort.substr(1))};
}

// Runs `read` on a fresh thread whose stack is zeroed first, and reports
// which texts the stack below the caller's frame holds once it returns.
template <class Read>
Left left_on_stack(Read read) {
  Left left;
  std::thread reader([&] {
    clear_stack();
    left = read_and_look(read);
  });
  reader.join();
  return left;
}

// Messages that end with the login, so that a reader's copy of the text's
// last partial block holds it. Each is read at 128 lengths (a filler member
// grows a byte at a time), which puts the login at every place of that block.
struct Shape {
  const char* what;
  std::string head;
};

std::vector<Shape> shapes() {
  return {
      {"save", R"({"id":"1","type":"save","origin":"https://a.test")"},
      {"nesting past the reader's limit",
       R"({"id":"1","x":)" + std::string(200, '[') + std::string(200, ']') + R"(,"type":"save","origin":"https://a.test")"},
      {"number beyond a double", R"({"id":"1","n":1)" + std::string(400, '0') + R"(,"type":"save","origin":"https://a.test")"},
      {"refused (username not a text)", R"({"id":"1","type":"save","origin":"https://a.test","username":7)"},
  };
}

std::string message(const Shape& shape, std::size_t fill, bool username_last) {
  const std::string username = R"(,"username":")" + std::string(kShort) + "\"";
  const std::string password = R"(,"password":")" + std::string(kLong) + "\"";
  return shape.head + R"(,"f":")" + std::string(fill, 'x') + "\"" +
         (username_last ? password + username : username + password) + "}";
}

TEST(StackWipe, NoCopyOfTheLoginOutlivesReading) {
  for (const auto& shape : shapes()) {
    for (const bool username_last : {false, true}) {
      for (std::size_t fill = 0; fill < 128; ++fill) {
        const std::string text = message(shape, fill, username_last);
        const Left parsed = left_on_stack([&] { auto envelope = parse_message(text); });
        const Left probed = left_on_stack([&] { auto id = probe_id(text); });
        const std::string where = std::string(shape.what) + (username_last ? ", username last" : "") +
                                  ", length " + std::to_string(text.size());
        ASSERT_FALSE(parsed.long_text || parsed.short_text) << "parse_message: " << where;
        ASSERT_FALSE(probed.long_text || probed.short_text) << "probe_id: " << where;
      }
    }
  }
}

// The JSON reader copies a text's last partial block onto its stack, where
// nothing wipes it; the reading under parse_message gives it a text whose
// last block is white space. Read alone, with no later call overwriting the
// stack, its block shows most plainly when the reader stops early (nesting
// past its limit). Short texts are left out: the reader's own frames hold
// them until parse_message overwrites that stack.
TEST(StackWipe, TheReadersLastBlockHoldsNoText) {
  for (const auto& shape : shapes()) {
    for (const bool username_last : {false, true}) {
      for (std::size_t fill = 0; fill < 128; ++fill) {
        const std::string text = message(shape, fill, username_last);
        const Left left = left_on_stack([&] {
          auto value = detail::read_json(text);
          if (value) wipe_value(*value);
        });
        ASSERT_FALSE(left.long_text) << shape.what << (username_last ? ", username last" : "") << ", length "
                                     << text.size();
      }
    }
  }
}

}  // namespace
