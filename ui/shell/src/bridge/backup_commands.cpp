// The vault's life-cycle requests: encrypted backups to and from a file, a
// new vault passphrase, storing the passphrase again under an unlock method,
// the first-run set-up and what this machine offers. The three that expose or
// replace the whole vault ask for presence first; nothing reaches the daemon
// when that is refused. Passphrases are read into wiped buffers and are
// never logged.
#include <string>

#include "biometric.hpp"
#include "bridge/add_secret_args.hpp"
#include "bridge/commands.hpp"
#include "bridge/secret_support.hpp"
#include "bridge/system_support.hpp"
#include "zelk/proto/bodies/system.hpp"
#include "zelk/proto/params.hpp"
#include "zelk/vault/secret_buffer.hpp"

namespace orvanta::bridge::cmd {

namespace proto = zelk::proto;
using system_cmd::answer_body;
using zelk::vault::SecretBuffer;

namespace {

// `firstSecret` of the first-run set-up; the value is a plain text.
struct FirstSecretArg {
  std::string name;
  proto::SecretKind kind{};
  SecretBuffer value;
  std::optional<std::string> purpose;

  static constexpr std::string_view record_name = "FirstSecretArg";
  static constexpr auto fields() {
    using R = FirstSecretArg;
    return std::tuple{proto::required("name", &R::name), proto::required("kind", &R::kind),
                      proto::required("value", &R::value), proto::optional("purpose", &R::purpose)};
  }
};

}  // namespace

asio::awaitable<Outcome> backup_export(Call c) {
  ORVANTA_ARG(dest, c.args.required<std::string>("dest"));
  ORVANTA_ARG(passphrase, c.args.required<SecretBuffer>("backupPassphrase"));
  ORVANTA_ARG(force, c.args.required<bool>("force"));
  ORVANTA_ARG(reason, c.args.required<std::string>("reason"));
  c.args.wipe_texts();

  auto present = co_await biometric::require_biometric(std::move(reason));
  if (!present) co_return to_outcome(present.error());
  proto::method::BackupExport m{std::move(dest), zelk::vault::heap_text(passphrase.view()), force};
  co_return co_await answer_body<proto::body::Ok>(std::move(m));
}

asio::awaitable<Outcome> backup_import(Call c) {
  ORVANTA_ARG(src, c.args.required<std::string>("src"));
  ORVANTA_ARG(passphrase, c.args.required<SecretBuffer>("backupPassphrase"));
  ORVANTA_ARG(on_conflict, c.args.required<std::string>("onConflict"));
  ORVANTA_ARG(reason, c.args.required<std::string>("reason"));
  c.args.wipe_texts();

  auto present = co_await biometric::require_biometric(std::move(reason));
  if (!present) co_return to_outcome(present.error());
  proto::method::BackupImport m{std::move(src), zelk::vault::heap_text(passphrase.view()), std::move(on_conflict)};
  co_return co_await answer_body<proto::body::BackupImportReport>(std::move(m));
}

asio::awaitable<Outcome> rotate_passphrase(Call c) {
  ORVANTA_ARG(passphrase, c.args.required<SecretBuffer>("newPassphrase"));
  ORVANTA_ARG(reason, c.args.required<std::string>("reason"));
  c.args.wipe_texts();

  auto present = co_await biometric::require_biometric(std::move(reason));
  if (!present) co_return to_outcome(present.error());
  proto::method::RotatePassphrase m{zelk::vault::heap_text(passphrase.view())};
  co_return co_await answer_body<proto::body::Ok>(std::move(m));
}

asio::awaitable<Outcome> restash_keychain(Call c) {
  ORVANTA_ARG(passphrase, c.args.required<SecretBuffer>("passphrase"));
  ORVANTA_ARG(method, c.args.required<proto::UnlockMethod>("unlockMethod"));
  c.args.wipe_texts();
  proto::method::RestashKeychain m{zelk::vault::heap_text(passphrase.view()), method};
  co_return co_await answer_body<proto::body::RestashResult>(std::move(m));
}

asio::awaitable<Outcome> try_auto_restash(Call c) {
  ORVANTA_ARG(method, c.args.required<proto::UnlockMethod>("unlockMethod"));
  co_return co_await answer_body<proto::body::RestashResult>(proto::method::TryAutoRestash{method});
}

asio::awaitable<Outcome> first_run_commit(Call c) {
  ORVANTA_ARG(passphrase, c.args.required<SecretBuffer>("passphrase"));
  ORVANTA_ARG(method, c.args.required<proto::UnlockMethod>("unlockMethod"));
  ORVANTA_ARG(first, c.args.optional_record<FirstSecretArg>("firstSecret"));
  c.args.wipe_texts();

  proto::method::FirstRunCommit m;
  m.passphrase = zelk::vault::heap_text(passphrase.view());
  m.unlock_method = method;
  if (first) {
    const SecretBuffer b64 = zelk::vault::base64(first->value.view());
    first->value.clear();
    m.first_secret = proto::FirstSecret{std::move(first->name), first->kind, zelk::vault::heap_text(b64.view()),
                                        std::move(first->purpose)};
  }
  co_return co_await answer_body<proto::body::FirstRunResult>(std::move(m));
}

asio::awaitable<Outcome> capabilities(Call) {
  co_return co_await answer_body<proto::body::Capabilities>(proto::method::Capabilities{});
}

}  // namespace orvanta::bridge::cmd
