/*
 * Serves the daemon's wire protocol from state held in memory. The server passes each request to
 * State::answer, which checks the envelope, lets read_method build the typed method, and has
 * dispatch visit the matching handle overload; the Outcome then becomes a Reply. StandinDaemon's
 * own methods let a test seed, steer and inspect the same State. Those that touch State directly
 * take its mutex, which answer also holds while a handler runs, so handlers and State helpers must
 * not lock it again. The constructor initialises libsodium before the server can deliver a
 * request.
 */
#include "zelk/testing/standin.hpp"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <expected>
#include <map>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "standin_state.hpp"
#include "zelk/ipc/frame.hpp"
#include "zelk/proto/request.hpp"
#include "zelk/proto/time.hpp"
#include "zelk/testing/read_method.hpp"

namespace zelk::testing {

namespace json = proto::json;
using State = StandinDaemon::State;

// ---------------------------------------------------------------- helpers

Outcome refuse(proto::ErrorCode code, std::string message) {
  return std::unexpected(proto::DaemonError{code, std::move(message)});
}

std::string encode_b64(std::string_view bytes) {
  // The encoded length from libsodium includes the terminating NUL: three bytes need 4 characters
  // plus 1, so the buffer is 5 long and is cut to 4 afterwards.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<std::string> decode_b64(std::string_view text) {
  // Room for the largest decoded result, with 3 bytes to spare for a remainder the division drops:
  // 8 characters give 8 / 4 * 3 + 3 = 9, while at most 6 bytes come out.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium can succeed after stopping at the first character it does not
  // accept. Comparing end with the end of the text is what rejects trailing junk.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// Counts code points by skipping UTF-8 continuation bytes, those of the form 10xxxxxx. The bytes
// C3 A9 count as one, because A9 & C0 is 80. The input is not validated.
std::uint32_t char_count(std::string_view utf8) {
  std::uint32_t n = 0;
  for (const char c : utf8) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string in_quotes(std::string_view name) { return "'" + std::string(name) + "'"; }

// Reads the fixed 19-character prefix up to the seconds and ignores what follows, such as a
// fraction or zone. The result is taken as UTC, which is what State::ts writes.
std::optional<std::chrono::system_clock::time_point> parse_ts(std::string_view text) {
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  auto number = [&](std::size_t at, std::size_t len) -> std::optional<int> {
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data() + at, text.data() + at + len, v);
    // from_chars succeeds on a partial match, so "1x" would yield 1. Requiring it to reach the end
    // of the slice refuses that.
    if (ec != std::errc{} || end != text.data() + at + len) return std::nullopt;
    return v;
  };
  const auto y = number(0, 4), mo = number(5, 2), d = number(8, 2), h = number(11, 2), mi = number(14, 2),
             s = number(17, 2);
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*y), std::chrono::month(static_cast<unsigned>(*mo)),
                                         std::chrono::day(static_cast<unsigned>(*d))};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(*h) + std::chrono::minutes(*mi) + std::chrono::seconds(*s);
}

// ---------------------------------------------------------------- State

std::chrono::system_clock::time_point State::now() const {
  // With options.clock set, timestamps, one-time codes, rotation countdowns and purge token expiry
  // all follow the test's clock.
  return options.clock ? options.clock() : std::chrono::system_clock::now();
}

// The cast drops fractions of a second, so times stored as text have whole-second precision.
std::string State::ts(std::chrono::system_clock::time_point t) const {
  return proto::format_ts(proto::OffsetDateTime::utc(std::chrono::time_point_cast<std::chrono::seconds>(t)));
}

StandinSecret* State::find(std::string_view name) {
  const auto it = secrets.find(std::string(name));
  return it == secrets.end() ? nullptr : &it->second;
}

// Treats a secret in the trash as absent. Handlers that must see trashed secrets, such as restore
// and purge, use find instead.
StandinSecret* State::live(std::string_view name) {
  StandinSecret* s = find(name);
  return s != nullptr && !s->meta.deleted_at ? s : nullptr;
}

Outcome State::no_secret(std::string_view name) const {
  return refuse(proto::ErrorCode::not_found, "no secret named " + in_quotes(name));
}

// Builds the metadata that callers see from a copy, leaving the stored secret alone. The countdown
// and field list are computed here, so they match the current clock and fields even though the
// stored copies may be stale.
proto::SecretMeta State::report(const StandinSecret& s) const {
  proto::SecretMeta meta = s.meta;
  if (meta.rotation) {
    if (const auto due = parse_ts(meta.rotation->next_due_at)) {
      // Rounds towards the past: 36 hours left gives 1 day, and 12 hours overdue gives -1, not 0.
      // If next_due_at cannot be parsed, the stored number stays.
      meta.rotation->days_remaining = std::chrono::floor<std::chrono::days>(*due - now()).count();
    }
  }
  meta.field_list.clear();
  for (std::size_t i = 0; i < s.fields.size(); ++i) {
    const StandinField& f = s.fields[i];
    // The last member is the field's position in s.fields, so reordering the fields renumbers
    // them.
    meta.field_list.push_back({f.name, f.kind, f.label, static_cast<std::uint32_t>(i)});
  }
  return meta;
}

Outcome State::described(const StandinSecret& s) const {
  return proto::ResponseBody{proto::body::Describe{report(s), s.stats}};
}

// Appends at the end, so audit runs from oldest to newest. The actor is the one dispatch set for
// the current request.
void State::log(std::string tool, std::optional<std::string> secret, std::optional<proto::Destination> destination,
                std::string outcome) {
  proto::AuditEntry e;
  e.ts = ts(now());
  e.tool = std::move(tool);
  e.secret_name = std::move(secret);
  e.destination = destination;
  e.actor = actor;
  e.outcome = std::move(outcome);
  audit.push_back(std::move(e));
}

// ---------------------------------------------------------------- vault

Outcome State::handle(const proto::method::Status&) {
  return proto::ResponseBody{proto::body::Status{proto::PROTOCOL_VERSION, !locked, options.vault_path}};
}

Outcome State::handle(const proto::method::Unlock& m) {
  // A wrong passphrase leaves the lock state as it was, even when the vault is already unlocked.
  if (m.passphrase != passphrase) {
    log("unlock", std::nullopt, std::nullopt, "denied");
    return refuse(proto::ErrorCode::bad_passphrase, "wrong passphrase");
  }
  locked = false;
  log("unlock", std::nullopt, std::nullopt, "ok");
  return proto::ResponseBody{proto::body::Ok{}};
}

Outcome State::handle(const proto::method::Lock&) {
  // Locking an already locked vault succeeds but adds no audit entry.
  if (!locked) log("lock", std::nullopt, std::nullopt, "ok");
  locked = true;
  // Confirmation tokens do not outlive a lock: after the next unlock, a purge must be prepared
  // again.
  purge_tokens.clear();
  return proto::ResponseBody{proto::body::Ok{}};
}

Outcome State::handle(const proto::method::UnlockMethodStatus&) {
  return proto::ResponseBody{proto::body::UnlockMethodStatus{"interactive", false, false, false, "linux"}};
}

Outcome State::handle(const proto::method::Capabilities&) {
  return proto::ResponseBody{
      proto::body::Capabilities{"linux", "x86_64", false, false, vault_present(), vault_present()}};
}

// ---------------------------------------------------------------- reading secrets


Outcome State::handle(const proto::method::List& m) {
  proto::body::List out;
  for (const auto& [name, s] : secrets) {
    // Trashed secrets are left to ListDeleted. The remaining conditions combine, so a secret must
    // pass each filter that is given.
    if (s.meta.deleted_at) continue;
    if (m.scope && s.meta.scope != m.scope) continue;
    const auto& inv = s.meta.inventory;
    const auto& f = m.filter;
    if (!matches(f.provider, inv.provider) || !matches(f.project, inv.project) || !matches(f.client, inv.client)) continue;
    if ((f.env && s.meta.env != f.env) || (f.tier && s.meta.tier != f.tier)) continue;
    out.secrets.push_back(report(s));
  }
  return proto::ResponseBody{std::move(out)};
}

Outcome State::handle(const proto::method::ListDeleted&) {
  proto::body::List out;
  for (const auto& [name, s] : secrets) {
    if (s.meta.deleted_at) out.secrets.push_back(report(s));
  }
  return proto::ResponseBody{std::move(out)};
}

Outcome State::handle(const proto::method::Describe& m) {
  const StandinSecret* s = live(m.name);
  if (s == nullptr) return no_secret(m.name);
  return described(*s);
}

Outcome State::handle(const proto::method::Reveal& m) {
  StandinSecret* s = live(m.name);
  if (s == nullptr) return no_secret(m.name);
  // Checked before the field lookup, so view protection covers the fields as well as the main
  // value, and the refusal is counted even if the requested field does not exist.
  if (s->meta.never_reveal) {
    log("reveal", m.name, std::nullopt, "denied");
    ++s->stats.last_7d.denied;
    ++s->stats.last_30d.denied;
    return refuse(proto::ErrorCode::forbidden, "secret " + in_quotes(m.name) + " is view-protected and cannot be revealed");
  }
  proto::body::Resolved out;
  if (m.field) {
    const auto it = std::find_if(s->fields.begin(), s->fields.end(), [&](const StandinField& f) { return f.name == *m.field; });
    if (it == s->fields.end()) {
      return refuse(proto::ErrorCode::not_found, "secret " + in_quotes(m.name) + " has no field " + in_quotes(*m.field));
    }
    // A one-time-code field yields the code computed for the current time, along with its period
    // and expiry, instead of the stored secret.
    if (it->kind == proto::FieldKind::totp) {
      const auto code = totp_code(it->value, now());
      if (!code) {
        log("reveal", m.name, std::nullopt, "error");
        return refuse(proto::ErrorCode::internal, "field " + in_quotes(*m.field) + " does not hold a one-time-code secret");
      }
      out.value_b64 = encode_b64(code->code);
      out.totp_period = code->period;
      out.totp_expires_at = code->expires_at;
    } else {
      out.value_b64 = encode_b64(it->value);
    }
  } else {
    out.value_b64 = encode_b64(s->value);
  }
  // The purpose affects only the destination recorded in the audit log; the value returned is the
  // same for both.
  const auto destination =
      m.purpose == proto::RevealPurpose::clipboard ? proto::Destination::clipboard : proto::Destination::display;
  log("reveal", m.name, destination, "ok");
  ++s->stats.last_7d.ok;
  ++s->stats.last_30d.ok;
  s->stats.last_revealed_at = ts(now());
  // Counts are kept per actor, the role's wire name or "user". The first successful reveal by an
  // actor adds its entry with a count of 1.
  auto tool = std::find_if(s->stats.by_tool_30d.begin(), s->stats.by_tool_30d.end(),
                           [&](const proto::ToolCount& t) { return t.tool == actor; });
  if (tool == s->stats.by_tool_30d.end()) s->stats.by_tool_30d.push_back({actor, 1});
  else ++tool->count;
  return proto::ResponseBody{std::move(out)};
}

Outcome State::handle(const proto::method::Audit& m) {
  proto::body::Audit out;
  const std::uint64_t total = audit.size();
  // Newest first.
  for (std::uint64_t i = m.offset; i < total && out.entries.size() < m.limit; ++i) {
    out.entries.push_back(audit[total - 1 - i]);
  }
  return proto::ResponseBody{std::move(out)};
}

// ---------------------------------------------------------------- dispatch

namespace {

// A method type not listed here is refused while the vault is locked, so a new method that must
// work before unlocking has to be added.
template <class M>
constexpr bool answers_while_locked =
    std::is_same_v<M, proto::method::Status> || std::is_same_v<M, proto::method::Unlock> ||
    std::is_same_v<M, proto::method::Lock> || std::is_same_v<M, proto::method::UnlockMethodStatus> ||
    std::is_same_v<M, proto::method::Capabilities> || std::is_same_v<M, proto::method::FirstRunCommit>;

}  // namespace

Outcome State::dispatch(const ReadMethod& request) {
  // Must be set before the visit, because log and the reveal statistics read it. It keeps its
  // value until the next dispatch.
  actor = request.role ? std::string(proto::wire_name(*request.role)) : std::string("user");
  return std::visit(
      [&](const auto& m) -> Outcome {
        using M = std::remove_cvref_t<decltype(m)>;
        // Comes before the test for a handler, so on a locked vault an unsupported method outside
        // the list is answered with "locked", not "bad_request".
        if constexpr (!answers_while_locked<M>) {
          if (locked) return refuse(proto::ErrorCode::locked, "vault is locked");
        }
        // Decided at compile time: declaring a handle overload for a method type is enough to have
        // it served, with no table to extend.
        if constexpr (requires { this->handle(m); }) {
          return handle(m);
        } else {
          return refuse(proto::ErrorCode::bad_request,
                        "method " + in_quotes(M::method_name) + " is not served by the stand-in daemon");
        }
      },
      request.method);
}

// Checks run from the outside in: JSON object, protocol version, method member, then the method's
// parameters. The version comes before the method, so a client with another version gets
// version_mismatch even if its method could not be read.
Reply State::answer(const Request& request) {
  auto envelope = json::parse_reply(request.body);
  if (!envelope || !envelope->is_object()) {
    return Reply::err("bad_request", "the request is not a JSON object");
  }
  const json::Value* version = envelope->find("protocol_version");
  if (version == nullptr || !version->is_unsigned() || version->as_unsigned() != proto::PROTOCOL_VERSION) {
    return Reply::err("version_mismatch", "this daemon speaks protocol version " +
                                              std::to_string(proto::PROTOCOL_VERSION));
  }
  json::Value* method = envelope->find("method");
  if (method == nullptr) {
    return Reply::err("bad_request", json::missing_field("method").to_string());
  }
  auto read = read_method(*method);
  if (!read) {
    return Reply::err("bad_request", read.error());
  }
  Outcome out;
  {
    // Held from the oversized check to the end of the handler, so one request's changes are atomic
    // to other requests and to the test's own calls. The reply is built after release, from the
    // Outcome alone.
    std::lock_guard lock(mutex);
    // Takes precedence over queued failures and handlers: the request neither uses up a failure
    // nor changes state.
    if (oversized.contains(proto::method_name(read->method))) {
      // Only the length, then the end of the connection.
      const auto n = static_cast<std::uint32_t>(ipc::MAX_REPLY_LEN + 1);
      // The length goes out as four bytes, most significant first: 0x01020304 would be sent as 01
      // 02 03 04. It is one more than the allowed maximum, the smallest length a client must
      // refuse.
      return Reply::raw(std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                                    static_cast<char>(n >> 8), static_cast<char>(n)});
    }
    const auto failure = failures.find(std::string(proto::method_name(read->method)));
    // Queued failures are used up one per request, in the order they were added. dispatch is
    // skipped, so the request changes no secrets and writes no audit entry. An emptied queue stays
    // in the map, hence the empty test.
    if (failure != failures.end() && !failure->second.empty()) {
      out = std::unexpected(std::move(failure->second.front()));
      failure->second.pop_front();
    } else {
      out = dispatch(*read);
    }
  }
  if (!out) {
    return Reply::err(std::string(proto::wire_name(out.error().code)), out.error().message);
  }
  return Reply::ok(proto::to_json(*out));
}

// ---------------------------------------------------------------- StandinDaemon

StandinDaemon::StandinDaemon() : StandinDaemon(StandinOptions{}) {}

StandinDaemon::StandinDaemon(StandinOptions options) : state_(std::make_unique<State>()) {
  if (sodium_init() < 0) {
    throw std::runtime_error("libsodium could not be initialised");
  }
  state_->passphrase = options.passphrase;
  state_->locked = options.locked;
  // Moves the options away, so the passphrase and lock flag are taken out first and the server
  // settings below are read from state_->options.
  state_->options = std::move(options);
  FakeDaemonOptions server;
  server.socket_path = state_->options.socket_path;
  server.keep_requests = state_->options.keep_requests;
  server_ = std::make_unique<FakeDaemon>(std::move(server));
  // The handler keeps a plain pointer to the state. The destructor therefore has to reset the
  // server first, while that pointer is still valid.
  server_->set_handler([s = state_.get()](const Request& request) { return s->answer(request); });
}

StandinDaemon::~StandinDaemon() {
  server_.reset();  // stops serving before the state goes
}

const std::filesystem::path& StandinDaemon::socket_path() const { return server_->socket_path(); }

void StandinDaemon::set_passphrase(std::string passphrase) {
  std::lock_guard lock(state_->mutex);
  state_->passphrase = std::move(passphrase);
}

// Sets the flag directly: unlike the Lock and Unlock methods, this writes no audit entry and
// leaves purge tokens in place.
void StandinDaemon::set_locked(bool locked) {
  std::lock_guard lock(state_->mutex);
  state_->locked = locked;
}

bool StandinDaemon::locked() const {
  std::lock_guard lock(state_->mutex);
  return state_->locked;
}

// Replaces a secret of the same name, with its history and statistics. The field list is cleared
// because report derives it from fields.
void StandinDaemon::seed_secret(StandinSecret secret) {
  std::lock_guard lock(state_->mutex);
  if (secret.meta.created_at.empty()) secret.meta.created_at = state_->ts(state_->now());
  secret.meta.field_list.clear();
  // Copied out first, since the secret that owns the name is moved in the next statement.
  std::string name = secret.meta.name;
  state_->secrets.insert_or_assign(std::move(name), std::move(secret));
}

void StandinDaemon::seed_audit(proto::AuditEntry entry) {
  std::lock_guard lock(state_->mutex);
  state_->audit.push_back(std::move(entry));
}

// Calls for the same method queue up: two calls make the next two requests fail, and the third is
// handled normally. The name is the method's wire name.
void StandinDaemon::fail_next(std::string method, proto::ErrorCode code, std::string message) {
  std::lock_guard lock(state_->mutex);
  state_->failures[std::move(method)].push_back({code, std::move(message)});
}

// Returns a copy with metadata refreshed by report, so later requests do not alter it. Secrets in
// the trash are found too.
std::optional<StandinSecret> StandinDaemon::secret(const std::string& name) const {
  std::lock_guard lock(state_->mutex);
  const StandinSecret* s = state_->find(name);
  if (s == nullptr) return std::nullopt;
  StandinSecret out = *s;
  out.meta = state_->report(*s);
  return out;
}

std::vector<StandinSecret> StandinDaemon::secrets() const {
  std::lock_guard lock(state_->mutex);
  std::vector<StandinSecret> out;
  for (const auto& [name, s] : state_->secrets) {
    out.push_back(s);
    out.back().meta = state_->report(s);
  }
  return out;
}

std::vector<proto::AuditEntry> StandinDaemon::audit() const {
  std::lock_guard lock(state_->mutex);
  return state_->audit;
}

// Stays in force for each request to the method until switched off, unlike fail_next, which is
// used up.
void StandinDaemon::answer_oversized(std::string method, bool on) {
  std::lock_guard lock(state_->mutex);
  if (on) state_->oversized.insert(std::move(method));
  else state_->oversized.erase(method);
}

// Delays and holds belong to the server, so this and the calls below go to it without taking the
// state's mutex.
void StandinDaemon::delay_method(std::string method, std::chrono::milliseconds delay) {
  server_->delay_method(std::move(method), delay);
}

void StandinDaemon::hold_method(std::string method) { server_->hold_method(std::move(method)); }
void StandinDaemon::release_method(const std::string& method) { server_->release_method(method); }
std::size_t StandinDaemon::held() const { return server_->held(); }

std::vector<Request> StandinDaemon::requests() const { return server_->requests(); }

}  // namespace zelk::testing
