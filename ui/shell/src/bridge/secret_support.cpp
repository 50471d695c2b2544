#include "bridge/secret_support.hpp"

#include <sodium.h>

#include "ipc/secret_calls.hpp"
#include "zelk/proto/codec.hpp"

namespace orvanta::bridge::secret_cmd {

Outcome secret_answer(const ipc::Result<zelk::proto::SecretMeta>& r) {
  if (!r) return std::unexpected(rejection(r.error()));
  std::string out;
  zelk::proto::write_json(out, *r);
  return out;
}

Outcome null_answer(const ipc::Result<void>& r) {
  if (!r) return std::unexpected(rejection(r.error()));
  return json_null();
}

asio::awaitable<Outcome> answer_secret(zelk::proto::Method method) {
  auto r = co_await ipc::call_for_secret(std::move(method));
  co_return secret_answer(r);
}

asio::awaitable<Outcome> answer_null(zelk::proto::Method method) {
  auto r = co_await ipc::call_for_ok(std::move(method));
  co_return null_answer(r);
}

zelk::vault::SecretBuffer to_base64(std::string_view bytes) {
  const std::size_t len = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  zelk::vault::SecretBuffer out;
  out.resize(len);
  sodium_bin2base64(out.data(), len, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(len - 1);  // the terminating zero
  return out;
}

}  // namespace orvanta::bridge::secret_cmd
