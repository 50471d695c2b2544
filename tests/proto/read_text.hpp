#pragma once

#include <string>

namespace zelk::proto {

// What a read gave, for a failed expectation's message: "<ok>" or the
// error's text.
inline std::string err(const auto& r) { return r ? std::string("<ok>") : r.error().message; }

}  // namespace zelk::proto
