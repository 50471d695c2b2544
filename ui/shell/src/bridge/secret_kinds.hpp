// Secret kinds as the commands receive them, and the kinds' required fields.
#pragma once

#include <expected>
#include <string_view>

#include "ipc/error.hpp"
#include "zelk/proto/records/enums.hpp"

namespace orvanta::bridge {

// The kind whose wire name is exactly `text`; otherwise `invalid_kind` (kind
// daemon) with the text as received.
std::expected<zelk::proto::SecretKind, ipc::UiIpcError> parse_secret_kind(std::string_view text);

}  // namespace orvanta::bridge
