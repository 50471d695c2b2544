/*
 * Turns one parsed request into reply text or an error with a fixed code. dispatch picks the
 * handler by the variant's type; handlers that need the daemon go through call, which maps its
 * failures, and then check that the body is of the kind they asked for. fill has the longest path:
 * field checks, lock state, presence prompt, daemon call, reply. No state is kept between
 * requests, and the daemon, platform and presence objects are held by reference, so they must
 * outlive the Host.
 */
#include "zelk/browser_host/host.hpp"

#include <sodium.h>

#include <variant>

#include "zelk/browser_host/replies.hpp"
#include "zelk/browser_host/secret_buffer.hpp"
#include "zelk/proto/json.hpp"

namespace zelk::browser_host {
namespace json = proto::json;

namespace {

constexpr std::string_view kNotRunning = "Orvanta is not running \xE2\x80\x94 open the app";

std::string start_reply() {
  std::string out;
  out.reserve(128);
  return out;
}

// An absent text is written as null, so its key is present in the object either way.
void write_optional_string(std::string& out, const std::optional<std::string>& s) {
  if (s) json::write_string(out, *s);
  else json::write_null(out);
}

// Keys come out in the order of these calls, not sorted by the writer's caller later, so a new key
// has to be inserted at its place in byte order, as "has_otp" stands before "has_password".
void write_candidates(std::string& out, const std::vector<proto::BrowserCandidate>& list) {
  out += '[';
  bool first = true;
  for (const auto& c : list) {
    if (!first) out += ',';
    first = false;
    json::ObjectWriter w(out);
    w.boolean("has_otp", c.has_otp);
    w.boolean("has_password", c.has_password);
    w.boolean("has_username", c.has_username);
    w.string("kind", proto::wire_name(c.kind));
    w.string("match_kind", proto::wire_name(c.match_kind));
    w.string("name", c.name);
    write_optional_string(w.key("purpose"), c.purpose);
    w.finish();
  }
  out += ']';
}

// Standard Base64 with "=" fill over the text's bytes.
std::string base64(std::string_view text) {
  // The length macro counts the terminating NUL: 5 input bytes need 8 characters plus 1, so 9 are
  // allocated and 8 remain after the pop_back below. Empty input gives an empty text.
  std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

}  // namespace

HostError map_ipc_error(const ipc::IpcError& error) {
  const auto* daemon = error.get_if<ipc::DaemonError>();
  if (!daemon) {
    // No connection means no daemon message to pass on, so the user gets the fixed text instead.
    if (error.is<ipc::IoError>()) return {"daemon_unreachable", std::string(kNotRunning)};
    return unexpected_reply();  // unreadable, over-long or mismatched reply
  }
  const std::string& message = daemon->message;
  using proto::ErrorCode;
  // There is no default label, so a compiler's switch warning can point out a code added later; a
  // value that matches no case reaches the return after the switch.
  switch (daemon->code) {
    case ErrorCode::locked: return {"locked", message};
    case ErrorCode::bad_passphrase: return {"forbidden", message};
    case ErrorCode::not_found: return {"not_found", message};
    case ErrorCode::already_exists: return {"bad_request", message};
    case ErrorCode::forbidden:
      // The finer code depends on the daemon's wording: a forbidden message containing
      // "never_reveal" gets that code, and rewording it there would turn the answer into plain
      // "forbidden".
      return {message.find("never_reveal") != std::string::npos ? "never_reveal" : "forbidden", message};
    case ErrorCode::approval_required: return {"forbidden", message};
    case ErrorCode::bad_request: return {"bad_request", message};
    case ErrorCode::version_mismatch: return {"daemon_unreachable", message};
    case ErrorCode::internal: return {"daemon_unreachable", message};
    case ErrorCode::origin_mismatch: return {"origin_mismatch", message};
    case ErrorCode::untrusted_peer: return {"forbidden", "the daemon refused this host's code signature: " + message};
    case ErrorCode::browser_unsupported_platform: return {"browser_unsupported_platform", message};
  }
  return {"daemon_unreachable", message};
}

std::string candidates_reply(std::string_view id, const std::vector<proto::BrowserCandidate>& exact,
                             const std::vector<proto::BrowserCandidate>& related,
                             const std::vector<proto::BrowserCandidate>& others) {
  std::string out = start_reply();
  json::ObjectWriter w(out);
  write_candidates(w.key("exact"), exact);
  w.string("id", id);
  w.boolean("ok", true);
  write_candidates(w.key("others"), others);
  write_candidates(w.key("related"), related);
  w.finish();
  return out;
}

std::string pending_reply(std::string_view id, const std::vector<proto::BrowserFillRequestInfo>& requests) {
  std::string out = start_reply();
  json::ObjectWriter w(out);
  w.string("id", id);
  w.boolean("ok", true);
  // key() hands back the buffer to append the value to, so the array's brackets and commas are
  // written by hand, and each item is finished before the next comma.
  std::string& list = w.key("requests");
  list += '[';
  bool first = true;
  for (const auto& r : requests) {
    if (!first) list += ',';
    first = false;
    json::ObjectWriter item(list);
    item.string("created_at", r.created_at);
    item.string("name", r.name);
    write_optional_string(item.key("reason"), r.reason);
    item.string("request_id", r.request_id);
    if (r.tab_id) json::write_int(item.key("tab_id"), *r.tab_id);
    else item.null("tab_id");
    item.finish();
  }
  list += ']';
  w.finish();
  return out;
}

// fill uses the returned host in its prompt; candidates and save need only the check and send the
// daemon the origin as it was received.
std::expected<std::string, HostError> require_origin(std::string_view origin) {
  auto host = origin_host(origin);
  if (!host) return std::unexpected(HostError{"bad_request", "origin must be an http(s) origin"});
  return std::move(*host);
}

std::expected<proto::ResponseBody, HostError> Host::call(proto::Method method) {
  auto reply = daemon_.call(std::move(method));
  if (!reply) return std::unexpected(map_ipc_error(reply.error()));
  return std::move(*reply);
}

// Asks the daemon afresh each time, so the answer reflects the vault at that moment. hello reports
// it, while fill refuses to go on when it is false.
std::expected<bool, HostError> Host::vault_unlocked() {
  auto body = call(proto::method::Status{});
  if (!body) return std::unexpected(body.error());
  const auto* status = body->get<proto::body::Status>();
  if (!status) return std::unexpected(unexpected_reply());
  return status->unlocked;
}

// The last branch takes whatever the tests above leave, today only OpenAppRequest. A new request
// kind needs its own branch, or it would compile and open the application.
std::expected<std::string, HostError> Host::dispatch(const std::string& id, Request& request) {
  return std::visit(
      [&](auto& r) -> std::expected<std::string, HostError> {
        using T = std::remove_cvref_t<decltype(r)>;
        if constexpr (std::is_same_v<T, HelloRequest>) return hello(id);
        else if constexpr (std::is_same_v<T, CandidatesRequest>) return candidates(id, r);
        else if constexpr (std::is_same_v<T, FillRequest>) return fill(id, r);
        else if constexpr (std::is_same_v<T, SaveRequest>) return save(id, r);
        else if constexpr (std::is_same_v<T, TabEventRequest>) return tab_event(id, r);
        else if constexpr (std::is_same_v<T, PendingRequest>) return pending(id);
        else if constexpr (std::is_same_v<T, DismissRequest>) return dismiss(id, r);
        else return open_app(id);
      },
      request);
}

// Also tells the extension whether the daemon can be reached, since a failed status call is
// answered as an error and not as "unlocked": false.
std::expected<std::string, HostError> Host::hello(const std::string& id) {
  auto unlocked = vault_unlocked();
  if (!unlocked) return std::unexpected(unlocked.error());
  return hello_reply(id, *unlocked);
}

std::expected<std::string, HostError> Host::candidates(const std::string& id, CandidatesRequest& r) {
  if (auto host = require_origin(r.origin); !host) return std::unexpected(host.error());
  auto body = call(proto::method::BrowserCandidates{r.origin, r.query});
  if (!body) return std::unexpected(body.error());
  const auto* c = body->get<proto::body::BrowserCandidates>();
  if (!c) return std::unexpected(unexpected_reply());
  return candidates_reply(id, c->exact, c->related, c->others);
}

// The checks that need no user come first, so nobody is prompted for a request already known to be
// malformed or for a locked vault. The daemon is asked for the values only after the prompt has
// succeeded.
std::expected<std::string, HostError> Host::fill(const std::string& id, FillRequest& r) {
  if (r.name.empty()) return std::unexpected(HostError{"bad_request", "fill needs a name"});
  if (r.fields_.empty()) return std::unexpected(HostError{"bad_request", "fill needs at least one field"});
  auto host = require_origin(r.origin);
  if (!host) return std::unexpected(host.error());
  auto unlocked = vault_unlocked();
  if (!unlocked) return std::unexpected(unlocked.error());
  if (!*unlocked) return std::unexpected(HostError{"locked", "the Orvanta vault is locked"});

  // Name and host come from the request, so both are cleaned and cut to 64 characters for display.
  // In English, "mail" and "example.com" give "fill mail on example.com".
  const std::string reason = fill_reason(lang_, prompt_safe(r.name), prompt_safe(*host));
  if (auto verified = presence_.authenticate_detailed(reason); !verified) {
    // Cancelling gets its own code, so the extension can tell a user's refusal from a failed
    // verification.
    if (verified.error().is_cancel()) return std::unexpected(HostError{"biometrics_cancelled", "Touch ID was cancelled"});
    return std::unexpected(HostError{"biometrics_failed", verified.error().message});
  }

  // The daemon gets the name as received; the cleaned copy is for the prompt alone and may be
  // shortened, so it might not match an entry.
  auto body = call(proto::method::BrowserFill{r.name, r.origin, r.tab_id, r.fields_, r.initiator, r.request_id,
                                              r.link_origin});
  if (!body) return std::unexpected(body.error());
  auto* values = body->get<proto::body::BrowserFillValues>();
  if (!values) return std::unexpected(unexpected_reply());
  // These refs only view the Base64 texts inside body, so the list must stay unchanged until
  // fill_reply has returned.
  std::vector<FillValueRef> refs;
  refs.reserve(values->values.size());
  for (const auto& v : values->values) refs.push_back({v.field, v.value_b64});
  auto reply = fill_reply(id, refs, values->otp_expires_at);
  // Wiping comes after the reply is built, because the refs still point here, and before its
  // result is looked at, so a failed decode wipes the texts too.
  for (auto& v : values->values) wipe(v.value_b64);
  return reply;
}

std::expected<std::string, HostError> Host::save(const std::string& id, SaveRequest& r) {
  if (auto host = require_origin(r.origin); !host) return std::unexpected(host.error());
  if (r.password.empty()) return std::unexpected(HostError{"bad_request", "save needs a password"});
  // An empty user name is accepted and sent as empty text; only the password is required.
  auto body = call(proto::method::BrowserSaveLogin{r.origin, r.name, base64(r.username), base64(r.password)});
  if (!body) return std::unexpected(body.error());
  const auto* saved = body->get<proto::body::BrowserSaved>();
  if (!saved) return std::unexpected(unexpected_reply());
  // The name in the reply is the one the daemon reports, as the request may have carried none.
  return save_reply(id, saved->name);
}

std::expected<std::string, HostError> Host::tab_event(const std::string& id, TabEventRequest& r) {
  auto body = call(proto::method::BrowserTabEvent{r.tab_id, r.event, r.origin});
  if (!body) return std::unexpected(body.error());
  // An Ok body is only tested for its kind, as nothing in it is needed for the reply.
  if (!body->is<proto::body::Ok>()) return std::unexpected(unexpected_reply());
  return ok_reply(id);
}

// With no open requests this still succeeds, and "requests" is an empty array.
std::expected<std::string, HostError> Host::pending(const std::string& id) {
  auto body = call(proto::method::BrowserPendingRequests{});
  if (!body) return std::unexpected(body.error());
  const auto* requests = body->get<proto::body::BrowserRequests>();
  if (!requests) return std::unexpected(unexpected_reply());
  return pending_reply(id, requests->requests);
}

std::expected<std::string, HostError> Host::dismiss(const std::string& id, DismissRequest& r) {
  auto body = call(proto::method::BrowserRequestDismiss{r.request_id});
  if (!body) return std::unexpected(body.error());
  if (!body->is<proto::body::Ok>()) return std::unexpected(unexpected_reply());
  return ok_reply(id);
}

// Does not go through the daemon, so it can be used while the daemon is down. The platform's error
// text is dropped in favour of a fixed message.
std::expected<std::string, HostError> Host::open_app(const std::string& id) {
  if (!platform_.open_app()) return std::unexpected(HostError{"daemon_unreachable", "could not open Orvanta"});
  return ok_reply(id);
}

}  // namespace zelk::browser_host
