// Typed calls of the secret commands: requests answered with the changed
// secret (a `describe` reply) or a plain `ok`.
#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "ipc/ipc.hpp"

namespace orvanta::ipc {

// `secret_set_field`: writes a field's value (Base64), creating the field when new.
asio::awaitable<Result<zelk::proto::SecretMeta>> set_field(std::string name, std::string field,
                                                           zelk::proto::FieldKind kind,
                                                           std::optional<std::string> label, std::string value_b64);

// `secret_edit_field`: renames a field, changes its kind, sets or clears its label.
asio::awaitable<Result<zelk::proto::SecretMeta>> edit_field(zelk::proto::method::SecretEditField request);

// `secret_merge_field`: copies a value of one secret into a field of another.
asio::awaitable<Result<zelk::proto::SecretMeta>> merge_field(zelk::proto::method::SecretMergeField request);

}  // namespace orvanta::ipc
