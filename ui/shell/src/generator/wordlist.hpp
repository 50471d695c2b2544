// The word list of generated passphrases, carried inside the program.
#pragma once

#include <string_view>

namespace orvanta::generator {

// 7,772 words of 3 to 9 letters a-z, one a line, each line ended by a line feed.
extern const std::string_view kWordList;

}  // namespace orvanta::generator
