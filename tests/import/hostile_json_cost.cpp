// Malformed JSON of every shape costs about what well-formed JSON of the same
// size costs, through an export's reader and through a command's argument
// reader: the heap it holds at its peak and the processor time it takes, each
// within a loose bound of the well-formed text's (bench/import measures the
// figures). A program of its own, since it replaces operator new to count the
// heap in use.
#include <gtest/gtest.h>
#include <malloc.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <span>
#include <string>

#include "zelk/import/import.hpp"
#include "zelk/proto/json.hpp"

namespace {

std::atomic<std::size_t> g_in_use{0};
std::atomic<std::size_t> g_peak{0};

}  // namespace

[[gnu::noinline]] void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  const std::size_t now = g_in_use += malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return p;
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  g_in_use -= malloc_usable_size(p);
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
// The standard library's temporary buffers come from the nothrow form.
[[gnu::noinline]] void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return operator new(n);
  } catch (...) {
    return nullptr;
  }
}
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }

namespace {

constexpr std::size_t kSize = 1u << 20;

struct Cost {
  std::size_t peak_heap = 0;
  double cpu_seconds = 0;
};

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// What one read costs; `read_it` is whether it was read.
Cost cost_of(const std::function<bool()>& read, bool& read_it) {
  const std::size_t before = g_in_use.load();
  g_peak = before;
  const double start = thread_cpu_seconds();
  read_it = read();
  return {g_peak.load() - before, thread_cpu_seconds() - start};
}

std::string run(char c, std::size_t n) { return std::string(n, c); }

struct Shape {
  const char* what;
  std::string malformed;
  std::string well_formed;  // the same size, or nearly
};

// Each malformed text beside a well-formed one of its size and kind. An
// export's reader meets them inside its items.
std::vector<Shape> shapes() {
  const std::string head = R"({"items":[)";
  std::vector<Shape> out;
  for (const auto& [name, c] : {std::pair{"newlines", '\n'}, std::pair{"tabs", '\t'},
                                std::pair{"carriage returns", '\r'}, std::pair{"spaces", ' '}}) {
    out.push_back({name, head + run(c, kSize) + "x", head + run(c, kSize) + "]}"});
    out.push_back({name, head + run(c, kSize) + ":", head + run(c, kSize) + "]}"});
  }
  // White space between tokens, no token long.
  std::string spaced;
  while (spaced.size() < kSize) spaced += "[\n]\n,\n";
  out.push_back({"brackets between newlines", head + spaced + "x", head + spaced + "[]]}"});
  // No string or number between them to end the tokenizer's record.
  std::string literals;
  while (literals.size() < kSize) literals += "true,";
  out.push_back({"a run of literals", head + literals + "tru", head + literals + "true]}"});
  out.push_back({"deep nesting", head + run('[', kSize), head + run('\n', kSize) + "]}"});
  const std::string name = head + R"({"name":")";
  out.push_back({"a long string without its end", name + run('a', kSize), name + run('a', kSize) + "\"}]}"});
  out.push_back({"a long string, then a control character", name + run('a', kSize) + "\t\"}]}",
                 name + run('a', kSize) + "\"}]}"});
  std::string escapes;
  while (escapes.size() < kSize) escapes += "\\n\\t";
  out.push_back({"a run of escapes, then a bad one", name + escapes + "\\x\"}]}", name + escapes + "\"}]}"});
  return out;
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void expect_bounded(const char* path, const Shape& s, const std::function<bool(const std::string&)>& read) {
  SCOPED_TRACE(path);
  bool read_it = true;
  const Cost bad = cost_of([&] { return read(s.malformed); }, read_it);
  EXPECT_FALSE(read_it);
  const Cost good = cost_of([&] { return read(s.well_formed); }, read_it);
  // Text that the fast reader refuses is read again by the tokenizer, whose
  // own buffers (its record of the token it reads, the token's text) take up
  // to about four times the text, as for any text left to it; before, an
  // error's text alone took some 40 times.
  EXPECT_LE(bad.peak_heap, 2 * good.peak_heap + 5 * s.malformed.size())
      << "malformed " << bad.peak_heap << " bytes, well formed " << good.peak_heap;
  // The time bound is loose, for a loaded machine and the sanitizers (the
  // second reading itself takes about half a second there): before, the
  // error's text took several seconds at this size.
  EXPECT_LE(bad.cpu_seconds, 5 * good.cpu_seconds + 1.0)
      << "malformed " << bad.cpu_seconds << " s, well formed " << good.cpu_seconds << " s";
}

TEST(HostileJsonCost, MalformedCostsWhatWellFormedCosts) {
  for (const Shape& s : shapes()) {
    SCOPED_TRACE(s.what);
    // (The export reader may refuse the well-formed text as an export.)
    expect_bounded("export", s, [](const std::string& text) {
      return zelk::import::parse_bytes(bytes_of(text), zelk::import::Format::BitwardenJson).has_value();
    });
    expect_bounded("argument", s, [](const std::string& text) {
      return zelk::proto::json::parse_argument(text).has_value();
    });
  }
}

TEST(HostileJsonCost, ErrorsStillGiveTheirPosition) {
  const std::string text = "{\"items\":[" + run('\n', 1000) + "\t\t x";
  const auto v = zelk::proto::json::parse_argument(text);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().to_string(), "invalid literal at line 1001 column 4");
  const auto batch = zelk::import::parse_bytes(bytes_of(text), zelk::import::Format::BitwardenJson);
  ASSERT_FALSE(batch.has_value());
  EXPECT_NE(batch.error().message().find("line 1001 column 4"), std::string::npos) << batch.error().message();
}

}  // namespace
