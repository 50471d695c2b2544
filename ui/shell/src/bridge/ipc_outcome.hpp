// Turning the daemon calls' results into a command's answer: a UiIpcError
// becomes the front end's error object.
#pragma once

#include "bridge/outcome.hpp"
#include "ipc/error.hpp"
#include "ipc/ipc.hpp"

namespace orvanta::bridge {

inline Rejection rejection(const ipc::UiIpcError& error) { return Rejection::object_json(error.to_json()); }

inline Outcome to_outcome(const ipc::UiIpcError& error) { return std::unexpected(rejection(error)); }

// Success answers null.
inline Outcome to_outcome(const ipc::Result<void>& result) {
  if (!result) return to_outcome(result.error());
  return json_null();
}

}  // namespace orvanta::bridge
