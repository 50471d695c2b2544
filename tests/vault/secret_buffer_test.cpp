/*
 * Checks that SecretBuffer zeroes storage it no longer uses, after a move, a clear or a shrinking
 * resize. The tests read the raw bytes through data(), beyond the current size.
 */
#include <gtest/gtest.h>

#include <string>

#include "zelk/vault/secret_buffer.hpp"

namespace {

using zelk::vault::SecretBuffer;

bool all_zero(const SecretBuffer& b) {
  // The scan runs to capacity because an emptied buffer has size zero and would pass unchecked.
  for (std::size_t i = 0; i < b.capacity(); ++i)
    if (b.data()[i] != 0) return false;
  return true;
}

TEST(SecretBuffer, WipesWhatItLeavesBehind) {
  for (const std::string& value : {std::string("short"), std::string(200, 'x')}) {
    SecretBuffer a(value);
    SecretBuffer b(std::move(a));
    EXPECT_EQ(b, value);
    EXPECT_TRUE(a.empty());
    EXPECT_TRUE(all_zero(a)) << "moved-from buffer of " << value.size() << " bytes";

    SecretBuffer c;
    c = std::move(b);
    EXPECT_TRUE(all_zero(b));
    EXPECT_EQ(c, value);

    c.clear();
    EXPECT_TRUE(c.empty());
    EXPECT_TRUE(all_zero(c));
  }
}

TEST(SecretBuffer, ShrinkWipesTheDroppedTail) {
  SecretBuffer a(std::string_view("password"));
  a.resize(4);
  EXPECT_EQ(a, "pass");
  for (std::size_t i = 4; i < 8; ++i) EXPECT_EQ(a.data()[i], 0);
}

}  // namespace
