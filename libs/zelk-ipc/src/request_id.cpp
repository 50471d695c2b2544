/*
 * Formats libuuid's random bytes in lower case, leaving the terminating NUL out of the string.
 */
#include "zelk/ipc/request_id.hpp"

#include <uuid/uuid.h>

namespace zelk::ipc {

std::string new_request_id() {
  uuid_t raw;
  uuid_generate_random(raw);
  char text[37];
  uuid_unparse_lower(raw, text);
  return std::string(text, 36);
}

}  // namespace zelk::ipc
