/*
 * Sends the requests that work on a secret's fields through `call_for_secret`, so success gives
 * the secret's metadata from the `describe` reply and another reply kind is an unexpected
 * response.
 */
#include "ipc/secret_calls.hpp"

#include <utility>

namespace orvanta::ipc {

namespace proto = zelk::proto;

// Arguments are taken by value: the coroutine starts only when awaited, and references to a
// caller's temporaries could dangle by then.
asio::awaitable<Result<proto::SecretMeta>> set_field(std::string name, std::string field, proto::FieldKind kind,
                                                     std::optional<std::string> label, std::string value_b64) {
  proto::method::SecretSetField request;
  request.name = std::move(name);
  request.field = std::move(field);
  request.kind = kind;
  request.label = std::move(label);
  request.value_b64 = std::move(value_b64);
  proto::Method method = std::move(request);
  co_return co_await call_for_secret(std::move(method));
}

// The caller fills the whole request; it goes out unchecked and unchanged.
asio::awaitable<Result<proto::SecretMeta>> edit_field(proto::method::SecretEditField request) {
  proto::Method method = std::move(request);
  co_return co_await call_for_secret(std::move(method));
}

asio::awaitable<Result<proto::SecretMeta>> merge_field(proto::method::SecretMergeField request) {
  proto::Method method = std::move(request);
  co_return co_await call_for_secret(std::move(method));
}

}  // namespace orvanta::ipc
