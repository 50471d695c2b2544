// Pairing this vault with another device and driving its sync. The daemon
// owns the handshake, the sync key and the relay; each command forwards one
// request and hands the reply's fields on. Between the pairing steps the
// application keeps nothing: the daemon's session id travels with the front
// end.
#include <optional>
#include <string>

#include "bridge/add_secret_args.hpp"
#include "bridge/commands.hpp"
#include "bridge/secret_support.hpp"
#include "bridge/system_support.hpp"
#include "zelk/proto/bodies/system.hpp"
#include "zelk/vault/text.hpp"

namespace orvanta::bridge::cmd {

namespace proto = zelk::proto;
using system_cmd::answer_body;
using zelk::vault::SecretBuffer;

namespace {

// A relay address without surrounding white space; none when nothing is left.
std::optional<std::string> trimmed_or_none(std::string_view text) {
  const std::string_view t = zelk::vault::text::trim(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

asio::awaitable<Outcome> pair_init_start(Call c) {
  ORVANTA_ARG(relay_url, c.args.required<std::string>("relayUrl"));
  ORVANTA_ARG(session_id, c.args.required<std::string>("sessionId"));
  ORVANTA_ARG(force, c.args.required<bool>("force"));
  proto::method::PairInitStart m;
  // Trimmed like the sync relay address: a pasted address often carries a
  // blank or a line break.
  m.relay_url = std::string(zelk::vault::text::trim(relay_url));
  m.session_id = std::move(session_id);
  m.force = force;
  co_return co_await answer_body<proto::body::PairInitStarted>(std::move(m));
}

asio::awaitable<Outcome> pair_init_finish(Call c) {
  ORVANTA_ARG(pair_session, c.args.required<std::string>("pairSession"));
  ORVANTA_ARG(peer_msg, c.args.required<std::string>("peerMsgB64"));
  proto::method::PairInitFinish m{std::move(pair_session), std::move(peer_msg)};
  co_return co_await answer_body<proto::body::PairInitFinished>(std::move(m));
}

asio::awaitable<Outcome> pair_accept_start(Call c) {
  ORVANTA_ARG(code, c.args.required<std::string>("pairingCode"));
  ORVANTA_ARG(force, c.args.required<bool>("force"));
  proto::method::PairAcceptStart m{std::move(code), force};
  co_return co_await answer_body<proto::body::PairAcceptStarted>(std::move(m));
}

asio::awaitable<Outcome> pair_accept_finish(Call c) {
  ORVANTA_ARG(pair_session, c.args.required<std::string>("pairSession"));
  ORVANTA_ARG(peer_msg, c.args.required<std::string>("peerMsgB64"));
  ORVANTA_ARG(handoff, c.args.required<std::string>("sealedHandoffB64"));
  proto::method::PairAcceptFinish m{std::move(pair_session), std::move(peer_msg), std::move(handoff)};
  co_return co_await answer_body<proto::body::PairAcceptFinished>(std::move(m));
}

asio::awaitable<Outcome> sync_status(Call) {
  co_return co_await answer_body<proto::body::SyncStatus>(proto::method::SyncStatus{});
}

asio::awaitable<Outcome> sync_configure(Call c) {
  ORVANTA_ARG(relay_url, c.args.optional<std::string>("relayUrl"));
  ORVANTA_ARG(clear_relay_url, c.args.required<bool>("clearRelayUrl"));
  ORVANTA_ARG(bearer, c.args.optional<SecretBuffer>("bearerToken"));
  ORVANTA_ARG(clear_bearer, c.args.required<bool>("clearBearerToken"));
  c.args.wipe_texts();

  proto::method::SyncConfigure m;
  if (relay_url) m.relay_url = trimmed_or_none(*relay_url);
  m.clear_relay_url = clear_relay_url;
  if (bearer) {
    const std::string_view token = zelk::vault::text::trim(bearer->view());
    if (!token.empty()) m.bearer_token = std::string(token);
  }
  m.clear_bearer_token = clear_bearer;
  co_return co_await answer_body<proto::body::Ok>(std::move(m));
}

asio::awaitable<Outcome> sync_forget(Call) {
  co_return co_await answer_body<proto::body::Ok>(proto::method::SyncForget{});
}

asio::awaitable<Outcome> sync_now(Call) {
  co_return co_await answer_body<proto::body::SyncReport>(proto::method::SyncNow{});
}

}  // namespace orvanta::bridge::cmd
