// Vault status, unlock and lock, and how unlocking is configured.
#include "biometric.hpp"
#include "bridge/commands.hpp"
#include "bridge/ipc_outcome.hpp"
#include "ipc/ipc.hpp"
#include "keystore.hpp"
#include "otp_live.hpp"
#include "runtime.hpp"
#include "secret_wipe.hpp"
#include "zelk/proto/json.hpp"

namespace orvanta::bridge::cmd {
namespace {

namespace proto = zelk::proto;
using ipc::UiIpcError;

// Sends `method` and expects the daemon's `ok`.
asio::awaitable<ipc::Result<void>> call_ok(proto::Method method) {
  auto body = co_await ipc::call(std::move(method));
  if (!body) co_return std::unexpected(std::move(body.error()));
  if (body->get<proto::body::Ok>() == nullptr) co_return std::unexpected(UiIpcError(UiIpcError::UnexpectedResponse{}));
  co_return ipc::Result<void>{};
}

asio::awaitable<ipc::Result<void>> send_unlock(std::string passphrase) {
  proto::method::Unlock unlock;
  unlock.passphrase = std::move(passphrase);
  proto::Method method = std::move(unlock);
  co_return co_await call_ok(std::move(method));
}

// The Touch ID unlock: prompt, then the keyring's passphrase. Nothing reaches
// the daemon unless both succeed.
asio::awaitable<ipc::Result<void>> unlock_with_touchid() {
  biometric::PromptOutcome outcome = co_await biometric::prompt(std::string(biometric::kUnlockReason));
  if (const bool* verified = std::get_if<bool>(&outcome)) {
    if (!*verified) co_return std::unexpected(UiIpcError(UiIpcError::Biometrics{"denied", "authentication was denied"}));
  } else if (auto* panicked = std::get_if<biometric::PromptPanicked>(&outcome)) {
    co_return std::unexpected(biometric::panicked_error(*panicked));
  } else {
    std::string message = std::move(std::get<biometric::PromptFailed>(outcome).message);
    std::string code(biometric::classify_biometric_error(message));
    co_return std::unexpected(UiIpcError(UiIpcError::Biometrics{std::move(code), std::move(message)}));
  }

  auto read = co_await runtime::run_blocking([] { return keystore::read_passphrase(); });
  if (!read) {
    co_return std::unexpected(UiIpcError(UiIpcError::Keystore{"unavailable", "keyring task panicked: the keyring job failed"}));
  }
  if (auto* e = std::get_if<keystore::Error>(&*read)) {
    co_return std::unexpected(UiIpcError(UiIpcError::Keystore{"unavailable", std::move(e->message)}));
  }
  if (std::holds_alternative<keystore::NotFound>(*read)) {
    co_return std::unexpected(UiIpcError(UiIpcError::Keystore{
        "empty", "no passphrase stored in the OS keystore — enter your passphrase below to unlock"}));
  }
  zelk::vault::SecretBuffer passphrase = std::move(std::get<keystore::Found>(*read).passphrase);
  auto sent = co_await send_unlock(zelk::vault::heap_text(passphrase.view()));
  secret_wipe::release(passphrase);
  co_return sent;
}

}  // namespace

asio::awaitable<Outcome> vault_status(Call) {
  ipc::VaultStatus status = co_await ipc::status();
  if (!status.unlocked) {
    otp_live::clear();
    forget_health_scan();
    ipc::forget_held_list();
  }
  co_return proto::to_json(status);
}

asio::awaitable<Outcome> vault_unlock(Call c) {
  auto passphrase = c.args.optional<std::string>("passphrase");
  if (!passphrase) co_return std::unexpected(passphrase.error());
  auto use_touchid = c.args.required<bool>("useTouchid");
  if (!use_touchid) co_return std::unexpected(use_touchid.error());
  // The reader's copies of the typed passphrase go now; the one read is
  // moved into the unlock request.
  c.args.wipe_texts();

  if (*use_touchid) {
    // A typed passphrase is ignored: only the keyring's is used.
    if (*passphrase) zelk::vault::secure_zero((*passphrase)->data(), (*passphrase)->capacity());
    co_return to_outcome(co_await unlock_with_touchid());
  }
  if (!*passphrase || (*passphrase)->empty()) {
    co_return std::unexpected(Rejection::object(
        "auto_unlock_unavailable", "daemon",
        "no auto-unlock is configured — enter your passphrase below to unlock the vault"));
  }
  co_return to_outcome(co_await send_unlock(std::move(**passphrase)));
}

asio::awaitable<Outcome> vault_lock(Call) {
  // Live codes go first, also when the daemon cannot be reached.
  otp_live::clear();
  forget_health_scan();
  ipc::forget_held_list();
  proto::Method method = proto::method::Lock{};
  co_return to_outcome(co_await call_ok(std::move(method)));
}

asio::awaitable<Outcome> unlock_method_status(Call) {
  proto::Method method = proto::method::UnlockMethodStatus{};
  auto body = co_await ipc::call(std::move(method));
  if (!body) co_return to_outcome(std::move(body.error()));
  const auto* s = body->get<proto::body::UnlockMethodStatus>();
  if (s == nullptr) co_return to_outcome(UiIpcError(UiIpcError::UnexpectedResponse{}));
  std::string out;
  proto::json::ObjectWriter w(out);
  w.string("configured_mode", s->configured_mode);
  proto::write_json(w.key("configured_biometric"), s->configured_biometric);
  proto::write_json(w.key("keystore_entry_present"), s->keystore_entry_present);
  w.boolean("biometric_available", s->biometric_available);
  w.string("os", s->os);
  w.finish();
  co_return out;
}

}  // namespace orvanta::bridge::cmd
