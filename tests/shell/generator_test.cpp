// The value generator, driven by scripted random bytes where the exact draws
// matter.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "generator/generator.hpp"
#include "generator/wordlist.hpp"

namespace orvanta::generator {
namespace {

using bridge::GenerateSpec;

// Random bytes from a script; once it runs dry every read fails (or, with
// `endless`, repeats the last byte).
std::deque<unsigned char> g_script;
// When false, a dry script supplies zero bytes instead of an error.
bool g_fail_when_dry = true;
std::vector<unsigned char*> g_last_out;

// Takes bytes from the front of the script, which is shared by successive calls, so a generator
// sees one continuous stream however it sizes its reads. When the script runs dry midway, the
// bytes already taken are gone and `out` is partly filled.
std::expected<void, std::string> scripted(std::span<unsigned char> out) {
  for (auto& b : out) {
    if (g_script.empty()) {
      if (g_fail_when_dry) return std::unexpected(std::string("Function not implemented"));
      b = 0;
      continue;
    }
    b = g_script.front();
    g_script.pop_front();
  }
  return {};
}

// Replaces whatever an earlier case left unread, so each case starts at its own first byte.
void script(std::vector<unsigned char> bytes, bool fail_when_dry = true) {
  g_script.assign(bytes.begin(), bytes.end());
  g_fail_when_dry = fail_when_dry;
}

// An error is recorded as a test failure and gives an empty string. Tests that check only length
// and alphabet use the system's random source; those that check exact values pass `scripted`.
std::string generate(const GenerateSpec& spec, RandomSource source = os_random) {
  auto v = generate_from_spec(spec, source);
  EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().to_json());
  return v ? std::string(v->view()) : std::string();
}

// True for an empty value, so callers check the length separately.
bool all_in(std::string_view value, std::string_view alphabet) {
  return std::ranges::all_of(value, [&](char c) { return alphabet.find(c) != std::string_view::npos; });
}

TEST(Generator, CharacterStyleLengthsAndAlphabets) {
  constexpr std::string_view lower = "abcdefghijklmnopqrstuvwxyz", digits = "0123456789", symbols = "-_.~+=@#%^*";
  const std::string all62 = std::string(lower) + "ABCDEFGHIJKLMNOPQRSTUVWXYZ" + std::string(digits);
  struct Case {
    GenerateSpec spec;
    std::size_t length;
    std::string alphabet;
  };
  // Lengths are clamped to 8..64, so 0 and 7 give 8 while 65 and 1000 give 64; no length means 24.
  // With every set switched off the generator falls back to lowercase and digits, but symbols
  // alone are enough to prevent that fallback.
  const Case cases[] = {
      {{}, 24, all62},
      {{.style = "chars", .length = 0}, 8, all62},
      {{.length = 7}, 8, all62},
      {{.length = 65}, 64, all62},
      {{.length = 1000}, 64, all62},
      {{.lowercase = false, .uppercase = false, .digits = false}, 24, std::string(lower) + std::string(digits)},
      {{.lowercase = false, .uppercase = false, .digits = false, .symbols = true}, 24, std::string(symbols)},
      {{.uppercase = false, .symbols = true}, 24, std::string(lower) + std::string(digits) + std::string(symbols)},
  };
  for (const Case& c : cases) {
    const std::string v = generate(c.spec);
    EXPECT_EQ(v.size(), c.length);
    EXPECT_TRUE(all_in(v, c.alphabet)) << v;
  }
}

TEST(Generator, DrawsAreRejectedAtTheLimitNotFoldedByModulo) {
  // 62 characters: limit 248, so 248..255 are discarded; 247 is 247 % 62 = 61 -> '9'.
  script({255, 248, 0, 247, 61, 62, 1, 2, 3, 4, 5, 6}, true);
  // The alphabet runs a-z, A-Z, 0-9. After two discards, 0 gives `a`, 247 and 61 both give `9`, 62
  // wraps to `a`, and 1 to 4 give `bcde`. Folding 255 by modulo would have started the value with
  // `h`, since 255 % 62 = 7.
  EXPECT_EQ(generate({.length = 8}, scripted), "a99abcde");
  // Symbols only (11): limit 253.
  script({253, 254, 255, 10, 0, 11, 12, 13, 14, 15, 16}, true);
  // 253 is 23 * 11. Three bytes are discarded and the remaining eight are just enough: 10 is the
  // last symbol `*`, while 0 and 11 both land on `-`.
  EXPECT_EQ(generate({.length = 8, .lowercase = false, .uppercase = false, .digits = false, .symbols = true}, scripted),
            "*--_.~+=");
  // 7,772 words: limit 62,176 (0xF2E0) is discarded, 62,175 -> word 62,175 % 7,772 = 7,771 ("zoom").
  script({0xE0, 0xF2, 0xDF, 0xF2, 0, 0, 1, 0, 2, 0, 3, 0}, true);
  // Each word takes two bytes, low byte first, so E0 F2 reads as 0xF2E0. That is exactly 8 *
  // 7,772; folding it would have produced word 0, `abacus`, in front of `zoom`.
  EXPECT_EQ(generate({.style = "passphrase", .words = 4}, scripted), "zoom-abacus-abdomen-abdominal");
}

TEST(Generator, PassphraseWordCounts) {
  const auto words = split_words(kWordList);
  // The scripted passphrase draws rely on this size: another word count moves both the rejection
  // limit and the index of the last word.
  ASSERT_EQ(words.size(), 7772u);
  EXPECT_EQ(kWordList.size(), 62111u);
  const std::set<std::string_view> known(words.begin(), words.end());
  // No count means 6 words, and requests are clamped to 4..8, so 2 gives 4 and 20 gives 8.
  for (auto [asked, expected] : {std::pair<std::optional<std::uint32_t>, std::size_t>{std::nullopt, 6}, {2, 4}, {20, 8}}) {
    const std::string v = generate({.style = "passphrase", .words = asked});
    std::vector<std::string> parts;
    // At the last word `e` becomes the size of the value and `b` passes it, which ends the loop.
    // The count holds only if no listed word contains a hyphen itself.
    for (std::size_t b = 0, e; b <= v.size(); b = e + 1) {
      e = std::min(v.find('-', b), v.size());
      parts.emplace_back(v.substr(b, e - b));
    }
    EXPECT_EQ(parts.size(), expected) << v;
    for (const auto& p : parts) EXPECT_TRUE(known.contains(p)) << p;
  }
}

TEST(Generator, SplitWordsTrimsAndSkipsBlankLines) {
  // Covers both line endings, spaces around a word and a last line with no line break.
  EXPECT_EQ(split_words("  one\r\n\n two \n\r\nthree"), (std::vector<std::string_view>{"one", "two", "three"}));
  EXPECT_TRUE(split_words(" \n\r\n").empty());
}

TEST(Generator, Errors) {
  struct Case {
    GenerateSpec spec;
    std::string json;
  };
  // Style names are case-sensitive. The rejected style is quoted and escaped inside the message,
  // then escaped again as JSON, hence the doubled backslashes. The same random source failure has
  // kind `daemon` for characters and `local` for passphrases.
  const Case cases[] = {
      {{.style = "Passphrase"},
       R"j({"code":"bad_argument","kind":"local","message":"unknown generator style \"Passphrase\" (expected chars or passphrase)"})j"},
      {{.style = "a\"b\\c"},
       R"j({"code":"bad_argument","kind":"local","message":"unknown generator style \"a\\\"b\\\\c\" (expected chars or passphrase)"})j"},
      {{}, R"({"code":"rng_unavailable","kind":"daemon","message":"OS RNG failed: Function not implemented"})"},
      {{.style = "passphrase"},
       R"({"code":"rng_unavailable","kind":"local","message":"OS RNG failed: Function not implemented"})"},
  };
  for (const Case& c : cases) {
    script({1, 2, 3}, true);  // a few draws succeed, then the source fails
    auto v = generate_from_spec(c.spec, scripted);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().to_json(), c.json);
  }
}

}  // namespace
}  // namespace orvanta::generator
