#pragma once

// Reads a request's `method` object back into a proto::Method, by the same
// parameter tables the client writes it with: keys in any order, unknown keys
// skipped, a repeated key or a missing required one refused, and the sender's
// `role` required exactly where the method carries one.

#include <expected>
#include <optional>
#include <string>

#include "zelk/proto/json.hpp"
#include "zelk/proto/method.hpp"
#include "zelk/proto/wire_enums.hpp"

namespace zelk::testing {

struct ReadMethod {
  proto::Method method;
  std::optional<proto::ClientRole> role;  // set for the methods that carry one
};

// `method_object` is the value under the request's `method` key (its texts
// may be moved out). The error is the reader's message, for a `bad_request`.
std::expected<ReadMethod, std::string> read_method(proto::json::Value& method_object);

}  // namespace zelk::testing
