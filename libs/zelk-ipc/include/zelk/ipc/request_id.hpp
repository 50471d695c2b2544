#pragma once

#include <string>

namespace zelk::ipc {

// A new random (version 4) UUID as 36 lower-case characters grouped 8-4-4-4-12.
std::string new_request_id();

}  // namespace zelk::ipc
