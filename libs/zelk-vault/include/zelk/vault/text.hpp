#pragma once
// Small UTF-8 helpers shared by the vault and the import engine. Text is
// walked one Unicode scalar value at a time; a byte that does not start a
// well-formed sequence is read as one character of its own (never white space,
// never a control character), so malformed input is kept, not lost.
#include <cstddef>
#include <string>
#include <string_view>

namespace zelk::vault::text {

inline constexpr char32_t kInvalid = 0xFFFFFFFF;

// Reads the character at `pos` and advances `pos` past it.
char32_t next(std::string_view s, std::size_t& pos) noexcept;

// Unicode White_Space.
bool is_white_space(char32_t c) noexcept;
// Unicode general category Cc: U+0000-U+001F and U+007F-U+009F.
bool is_control(char32_t c) noexcept;

// `s` without leading and trailing White_Space characters.
std::string_view trim(std::string_view s) noexcept;

// The first `max_chars` characters of `s` (all of it when shorter).
std::string_view take_chars(std::string_view s, std::size_t max_chars) noexcept;

// `s` with every control character removed.
std::string strip_controls(std::string_view s);

// True when `s` is well-formed UTF-8.
bool is_valid_utf8(std::string_view s) noexcept;

}  // namespace zelk::vault::text
