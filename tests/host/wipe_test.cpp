// Every heap block freed while a message is read is searched for the texts of
// the message's login: none may still hold them. This program replaces the
// global allocation functions to look at each block as it is freed. (What
// reading leaves on the stack: wipe_stack_test.cpp.)
#include <malloc.h>
#include <string.h>

#include <cstdlib>
#include <new>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "zelk/browser_host/messages.hpp"
#include "zelk/proto/json.hpp"

namespace {

// Long enough to live on the heap, and short enough to live inside a string.
constexpr std::string_view kLong = "pw-LONG-marker-0123456789abcdef";
constexpr std::string_view kShort = "pwSHORTmk7";

bool g_armed = false;
int g_found = 0;  // decoded texts
int g_raw = 0;    // texts as written in the JSON, opening quote and all

// A string moved out of its inline buffer keeps all but its first byte: the
// search is for the text without its first byte.
void inspect(void* p) noexcept {
  if (!g_armed || p == nullptr) return;
  const std::size_t n = malloc_usable_size(p);
  const auto* bytes = static_cast<const char*>(p);
  for (std::string_view marker : {kLong, kShort}) {
    const std::string_view m = marker.substr(1);
    for (std::size_t at = 0; at + m.size() <= n;) {
      const void* hit = memmem(bytes + at, n - at, m.data(), m.size());
      if (hit == nullptr) break;
      const std::size_t k = static_cast<std::size_t>(static_cast<const char*>(hit) - bytes);
      ++(k > 1 && bytes[k - 2] == '"' ? g_raw : g_found);
      at = k + 1;
    }
  }
}

void* allocate(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void release(void* p) noexcept {
  inspect(p);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace {

using namespace zelk::browser_host;

// Reads `text` (and releases what it read) with every freed block inspected.
int leaks_while_reading(const std::string& text, bool& saved) {
  g_found = 0;
  g_raw = 0;
  g_armed = true;
  {
    auto envelope = parse_message(text);
    saved = envelope && std::holds_alternative<SaveRequest>(envelope->request) &&
            std::get<SaveRequest>(envelope->request).password == kLong &&
            std::get<SaveRequest>(envelope->request).username == kShort;
  }
  g_armed = false;
  return g_found + g_raw;
}

std::string save_message(std::string_view extra) {
  // Many members after the login, so that any list built from them grows.
  std::string text = R"({"id":"m1","type":"save","origin":"https://example.com","username":")" + std::string(kShort) +
                     R"(","password":")" + std::string(kLong) + R"(")";
  for (int i = 0; i < 40; ++i) text += ",\"k" + std::to_string(i) + "\":\"" + std::string(kShort) + "\"";
  return text + std::string(extra) + "}";
}

TEST(MessageWipe, NoFreedBlockKeepsTheLogin) {
  // The message's own text is not ours to wipe here: it stays alive throughout.
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"plain", save_message("")},
      // "-0" is read by the exact tokenizer rather than the fast pass.
      {"exact tokenizer", save_message(R"(,"z":-0)")},
      {"nested lists", save_message(R"(,"n":[")" + std::string(kShort) + R"(",")" + std::string(kLong) + R"(",")" +
                                    std::string(kShort) + R"(",")" + std::string(kShort) + R"(",")" +
                                    std::string(kShort) + R"("],"m":-0)")},
  };
  for (const auto& c : cases) {
    bool saved = false;
    EXPECT_EQ(leaks_while_reading(c.text, saved), 0) << c.what;
    EXPECT_TRUE(saved) << c.what;
  }
}

TEST(MessageWipe, ExactTokenizerWipesTheTextsItDecodes) {
  // Straight through the exact path (which the host does not take), objects
  // and arrays growing past their first blocks, the texts short and long.
  // The tokenizer's record of each raw token (quotes included) lies beyond
  // our reach and is not counted.
  std::string text = R"({"a":[)";
  for (int i = 0; i < 20; ++i) text += std::string(i ? "," : "") + "\"" + std::string(i % 2 ? kLong : kShort) + "\"";
  text += "]";
  for (int i = 0; i < 20; ++i) text += ",\"k" + std::to_string(i) + "\":\"" + std::string(i % 2 ? kLong : kShort) + "\"";
  text += "}";
  g_found = 0;
  g_raw = 0;
  g_armed = true;
  {
    auto v = zelk::proto::json::exact::parse_reply(text);
    ASSERT_TRUE(v);
    wipe_value(*v);
  }
  g_armed = false;
  EXPECT_EQ(g_found, 0);
}

}  // namespace
