#include <gtest/gtest.h>

#include "zelk/vault/text.hpp"

namespace {

namespace text = zelk::vault::text;

TEST(Text, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(text::trim("\xE3\x80\x80 a b\xC2\x85\t"), "a b");
  EXPECT_EQ(text::trim(" \xE2\x80\x8B x"), "\xE2\x80\x8B x");  // zero-width space is not White_Space
  EXPECT_EQ(text::trim("   "), "");
  EXPECT_EQ(text::trim("\xFF "), "\xFF");  // a stray byte is kept
  EXPECT_EQ(text::trim("a\x80"), "a\x80");
  EXPECT_EQ(text::trim("\xA0"), "\xA0");
  EXPECT_EQ(text::trim("x\xC2\xA0\xE2\x80\xAF"), "x");
  EXPECT_EQ(text::trim("\xE3\x80\x80"), "");
}

TEST(Text, ControlsAndCharacterCounts) {
  EXPECT_EQ(text::strip_controls("a\x01" "b\x7F" "c\xC2\x9F" "d\xC2\xA0"), "abcd\xC2\xA0");
  EXPECT_EQ(text::take_chars("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(text::take_chars("ab", 5), "ab");
  // A truncated sequence is one character per byte, never read past the end.
  EXPECT_EQ(text::take_chars("a\xE3\x80", 2), "a\xE3");
}

}  // namespace
