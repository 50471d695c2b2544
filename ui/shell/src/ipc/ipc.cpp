#include "ipc/ipc.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <thread>
#include <type_traits>
#include <variant>
#include <utility>

#include <sodium.h>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "zelk/ipc/client.hpp"
#include "zelk/ipc/home.hpp"
#include "zelk/ipc/request_id.hpp"
#include "zelk/proto/json.hpp"
#include "zelk/proto/memory.hpp"

namespace orvanta::ipc {

namespace proto = zelk::proto;

// Requests are built in named locals and moved into the calls: g++ 12
// mishandles class temporaries inside a co_await expression.

namespace {

// The sockets of the daemon calls are served by one thread of their own,
// which waits on them itself: a reply that arrives in many reads is read
// there without handing each read to another of the command pool's threads,
// and waking it. The replies are read there too, so that what a long one
// takes (its bytes, the reader's buffers, the records or text it is read
// into) is that one thread's memory, whichever command thread called, and
// is given back there once the calls stop (release_when_idle); requests are
// made on the calling task. Started on first use, never destroyed (a task may
// still be waiting on it while the program exits); none while no thread can
// be started, and the calls then run on the calling task.
asio::io_context* daemon_io() noexcept {
  static std::atomic<asio::io_context*> io{nullptr};
  static std::mutex starting;
  if (auto* ready = io.load(std::memory_order_acquire)) return ready;
  try {
    std::lock_guard lock(starting);
    if (auto* ready = io.load(std::memory_order_relaxed)) return ready;
    auto context = std::make_unique<asio::io_context>(1);
    std::thread([context = context.get()] {
      pthread_setname_np(pthread_self(), "daemon-io");
      auto work = asio::make_work_guard(*context);
      context->run();
    }).detach();
    io.store(context.release(), std::memory_order_release);
  } catch (...) {
    // No thread (or no memory for one): the next call tries again.
  }
  return io.load(std::memory_order_acquire);
}

// The daemon thread's free memory is given back once it has read no long
// reply for a while (zelk::proto::release_after_idle), and again a moment
// later for what the callers freed meanwhile of what it made (the window
// takes a list's text over and frees it when done). A poll's short replies
// leave nothing worth it. On the daemon thread, after the reading.
constexpr std::size_t long_reply = std::size_t{256} << 10;

void release_when_idle(asio::io_context& io) noexcept {
  // Only touched on the daemon thread; never destroyed, as the thread.
  static auto* timer = new (std::nothrow) asio::steady_timer(io);
  if (timer == nullptr) return;
  try {
    timer->expires_after(zelk::proto::release_after_idle);  // the wait before is cancelled
    timer->async_wait([](std::error_code ec) {
      if (ec) return;
      zelk::proto::release_thread_memory();
      try {
        timer->expires_after(zelk::proto::release_again_after);
        timer->async_wait([](std::error_code again) {
          if (!again) zelk::proto::release_thread_memory();
        });
      } catch (...) {
        // Given back after a later exchange.
      }
    });
  } catch (...) {
    // Given back after a later exchange.
  }
}

using Sent = std::expected<std::string, zelk::ipc::IpcError>;

// The exchange, or the failure "timed out" once `limit` has passed without
// its answer; the exchange is then cancelled (its connection closed, its
// request wiped).
template <class Reply>
asio::awaitable<std::expected<Reply, zelk::ipc::IpcError>> within(
    asio::awaitable<std::expected<Reply, zelk::ipc::IpcError>> sent, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  using Out = std::expected<Reply, zelk::ipc::IpcError>;
  if (limit == kNoLimit) co_return co_await std::move(sent);
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto raced = std::move(sent) || timer.async_wait(asio::use_awaitable);
  auto outcome = co_await std::move(raced);
  if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
  const auto ms = limit.count();
  zelk::ipc::IoError late{std::make_error_code(std::errc::timed_out),
                          ms % 1000 == 0 ? fmt::format("no answer within {} s", ms / 1000)
                                         : fmt::format("no answer within {} ms", ms)};
  co_return Out(std::unexpect, zelk::ipc::IpcError(std::move(late)));
}

// What `read(id, reply)` makes of a reply: a Result.
template <class Read>
using ReadOf = std::invoke_result_t<Read&, std::string_view, std::string&>;

// The exchange and the reading of its reply, both on the calling executor;
// `io` is the daemon thread's when that is where this runs.
template <class Read>
asio::awaitable<ReadOf<Read>> exchange_and_read(asio::io_context* io, asio::awaitable<Sent> sent,
                                                std::chrono::milliseconds limit, std::string id, Read read) {
  auto reply = co_await within(std::move(sent), limit);
  if (!reply) co_return std::unexpected(UiIpcError::from(std::move(reply.error())));
  const bool long_one = reply->size() >= long_reply;
  auto out = read(std::string_view(id), *reply);
  if (io != nullptr && long_one) release_when_idle(*io);
  co_return out;
}

// One exchange at the socket path of the environment, read anew, and its
// reply read by `read`: both on the daemon thread (see daemon_io), so that
// the memory a long reply takes (its bytes, the reader's, what it is read
// into) is that thread's, which gives it back once idle.
template <class Read>
asio::awaitable<ReadOf<Read>> exchange_method(proto::Method method, Read read,
                                              proto::ClientRole role = proto::ClientRole::ui,
                                              std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  const std::chrono::milliseconds wait = limit.value_or(answer_limit(method));
  std::filesystem::path path = zelk::ipc::socket_path();
  std::string id = zelk::ipc::new_request_id();
  std::string request = proto::request_text(id, method, role);
  // The method's texts (a passphrase, a value's Base64) are in the request
  // now; exchange wipes that on every way out.
  proto::wipe_texts(method);
  auto sent = zelk::ipc::exchange(std::move(path), std::move(request));
  asio::io_context* io = daemon_io();
  auto exchanged = exchange_and_read(io, std::move(sent), wait, std::move(id), std::move(read));
  if (io == nullptr) co_return co_await std::move(exchanged);
  co_return co_await asio::co_spawn(*io, std::move(exchanged), asio::use_awaitable);
}

// The body of a reply, whatever its kind.
Result<proto::ResponseBody> read_body(std::string_view id, std::string& reply) {
  auto body = zelk::ipc::read_reply(id, reply);
  if (!body) return std::unexpected(UiIpcError::from(std::move(body.error())));
  return std::move(*body);
}

// The digest of a reply's bytes with the request's id taken out (BLAKE2b,
// 128 bits, in hex): two replies with one digest say the same. None for a
// reply without the id, which its reading refuses.
std::optional<std::string> reply_digest(std::string_view reply, std::string_view id) {
  const auto at = id.empty() ? std::string_view::npos : reply.find(id);
  if (at == std::string_view::npos) return std::nullopt;
  auto bytes = [](std::string_view v) { return reinterpret_cast<const unsigned char*>(v.data()); };
  crypto_generichash_state st;
  unsigned char d[16];
  crypto_generichash_init(&st, nullptr, 0, sizeof d);
  crypto_generichash_update(&st, bytes(reply), at);
  const auto rest = reply.substr(at + id.size());
  crypto_generichash_update(&st, bytes(rest), rest.size());
  crypto_generichash_final(&st, d, sizeof d);
  char hex[sizeof d * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, d, sizeof d);
  return std::string(hex, sizeof d * 2);
}

// The reply of a `list` call as the JSON array list_text gives.
Result<std::string> read_list_text(std::string_view id, std::string& reply) {
  proto::ListText text;
  text.type = proto::list_text_of<proto::SecretMeta>();
  // The text is shorter than the reply it is written from: room for it at
  // once, so that a long list is not copied to a larger block again and
  // again as it grows (the room it does not use is never touched).
  text.text.reserve(reply.size());
  auto body = zelk::ipc::read_reply(id, reply, &text);
  if (!body) return std::unexpected(UiIpcError::from(std::move(body.error())));
  auto* listed = body->get<proto::body::List>();
  if (listed == nullptr) return std::unexpected(UiIpcError(UiIpcError::UnexpectedResponse{}));
  if (!text.written) {
    // A reply the fast reader left to the full one: its records were kept.
    text.text.clear();
    proto::write_json_list(text.text, std::span<const proto::SecretMeta>(listed->secrets));
  }
  return std::move(text.text);
}

// The reply of a `list` call as its records.
Result<std::vector<proto::SecretMeta>> read_list(std::string_view id, std::string& reply) {
  auto body = zelk::ipc::read_reply(id, reply);
  if (!body) return std::unexpected(UiIpcError::from(std::move(body.error())));
  auto* listed = body->get<proto::body::List>();
  if (listed == nullptr) return std::unexpected(UiIpcError(UiIpcError::UnexpectedResponse{}));
  return std::move(listed->secrets);
}

proto::Method list_method(std::optional<std::string> scope) {
  proto::method::List request;
  request.scope = std::move(scope);
  return proto::Method(std::move(request));
}

// The last `list` reply whose digest was taken, its request id taken out,
// with that digest. The screens read an unchanged list every few seconds (a
// vault of 3,000 secrets answers 0.9 MB): the next call that knows this
// digest compares the daemon's reply with it as it comes, in a small buffer,
// and neither keeps nor hashes it (zelk::ipc::frame_exchange_expecting). It
// holds the secrets' names and details, never a value, and goes with the
// lock (forget_held_list).
struct HeldReply {
  std::string bytes;
  std::size_t at = 0;  // where the request's id was
  std::string digest;

  // The reply expected for the request `id`.
  zelk::ipc::ExpectedReply around(std::string_view id) const {
    const std::string_view all(bytes);
    return {{all.substr(0, at), id, all.substr(at)}};
  }
};

class HeldList {
 public:
  // The held reply if its digest is `known`.
  std::shared_ptr<const HeldReply> known(const std::string& known) {
    const std::lock_guard lock(m_);
    return held_ != nullptr && !known.empty() && held_->digest == known ? held_ : nullptr;
  }
  void hold(std::string_view reply, std::size_t at, std::size_t id_size, std::string digest) noexcept {
    try {
      auto held = std::make_shared<HeldReply>();
      held->bytes.reserve(reply.size() - id_size);
      held->bytes.append(reply.substr(0, at)).append(reply.substr(at + id_size));
      held->at = at;
      held->digest = std::move(digest);
      const std::lock_guard lock(m_);
      held_ = std::move(held);
    } catch (...) {
      // Not held: the next read takes its digest again.
    }
  }
  void clear() noexcept {
    std::shared_ptr<const HeldReply> gone;
    const std::lock_guard lock(m_);
    gone.swap(held_);
  }

 private:
  std::mutex m_;
  std::shared_ptr<const HeldReply> held_;
};

HeldList& held_list() {
  static HeldList held;
  return held;
}

// A `list` reply read with `read`, unless its digest is `known`; none is the
// held reply with that digest, come again.
template <class T>
Result<Digested<T>> read_unless_known(std::string_view id, std::string* reply, const std::string& known,
                                      Result<T> (*read)(std::string_view, std::string&)) {
  if (reply == nullptr) return Digested<T>{known, std::nullopt};
  auto digest = reply_digest(*reply, id);
  // Held for a caller that polls (it knows a digest): the first read, the
  // one after an unlock, has nothing to copy on its way.
  if (digest && !known.empty()) held_list().hold(*reply, std::string_view(*reply).find(id), id.size(), *digest);
  if (digest && *digest == known) return Digested<T>{std::move(*digest), std::nullopt};
  auto value = read(id, *reply);
  if (!value) return std::unexpected(std::move(value.error()));
  return Digested<T>{digest.value_or(std::string()), std::move(*value)};
}

// What `read(id, reply)` makes of a `list` reply, or of none (the held reply
// come again).
template <class Read>
using ListReadOf = std::invoke_result_t<Read&, std::string_view, std::string*>;

// exchange_and_read for a reply expected to be `held`'s.
template <class Read>
asio::awaitable<ListReadOf<Read>> expect_and_read(asio::io_context* io, std::shared_ptr<const HeldReply> held,
                                                  std::filesystem::path path, std::string request,
                                                  std::chrono::milliseconds limit, std::string id, Read read) {
  const zelk::ipc::ExpectedReply expected = held->around(id);
  auto sent = zelk::ipc::exchange(std::move(path), std::move(request), expected);
  auto reply = co_await within(std::move(sent), limit);
  if (!reply) co_return std::unexpected(UiIpcError::from(std::move(reply.error())));
  if (!*reply) co_return read(std::string_view(id), nullptr);
  const bool long_one = (*reply)->size() >= long_reply;
  auto out = read(std::string_view(id), &**reply);
  if (io != nullptr && long_one) release_when_idle(*io);
  co_return out;
}

// exchange_method for a `list`, its reply read by `read`. When the reply
// whose digest is `known` is held, the reply is compared with it as it comes
// and, if it is that one, given to `read` as none: a list that did not change
// takes neither its size in memory nor its hashing.
template <class Read>
asio::awaitable<ListReadOf<Read>> exchange_list(proto::Method method, std::string known, Read read) {
  std::shared_ptr<const HeldReply> held = held_list().known(known);
  if (held == nullptr) {
    auto whole = [read = std::move(read)](std::string_view id, std::string& reply) mutable { return read(id, &reply); };
    co_return co_await exchange_method(std::move(method), std::move(whole));
  }
  const std::chrono::milliseconds wait = answer_limit(method);
  std::filesystem::path path = zelk::ipc::socket_path();
  std::string id = zelk::ipc::new_request_id();
  std::string request = proto::request_text(id, method, proto::ClientRole::ui);
  proto::wipe_texts(method);
  asio::io_context* io = daemon_io();
  auto exchanged =
      expect_and_read(io, std::move(held), std::move(path), std::move(request), wait, std::move(id), std::move(read));
  if (io == nullptr) co_return co_await std::move(exchanged);
  co_return co_await asio::co_spawn(*io, std::move(exchanged), asio::use_awaitable);
}

}  // namespace

std::chrono::milliseconds answer_limit(const proto::Method& method) {
  using namespace std::chrono_literals;
  namespace m = proto::method;
  return std::visit(
      [](const auto& request) -> std::chrono::milliseconds {
        using M = std::remove_cvref_t<decltype(request)>;
        if constexpr (std::is_same_v<M, m::Status>) {
          return kNoLimit;
        } else if constexpr (std::is_same_v<M, m::Unlock> || std::is_same_v<M, m::FirstRunCommit> ||
                      std::is_same_v<M, m::RotatePassphrase> || std::is_same_v<M, m::RestashKeychain> ||
                      std::is_same_v<M, m::TryAutoRestash>) {
          return 30s;
        } else if constexpr (std::is_same_v<M, m::BackupExport> || std::is_same_v<M, m::BackupImport>) {
          return 10min;
        } else if constexpr (std::is_same_v<M, m::PairInitStart> || std::is_same_v<M, m::PairInitFinish> ||
                             std::is_same_v<M, m::PairAcceptStart> || std::is_same_v<M, m::PairAcceptFinish> ||
                             std::is_same_v<M, m::SyncNow> || std::is_same_v<M, m::BreachCheck> ||
                             std::is_same_v<M, m::SecretStrengthReport>) {
          return 2min;
        } else {
          return kDefaultLimit;
        }
      },
      method);
}

asio::awaitable<Result<proto::ResponseBody>> call(proto::Method method, proto::ClientRole role,
                                                  std::optional<std::chrono::milliseconds> limit) {
  co_return co_await exchange_method(std::move(method), &read_body, role, limit);
}

namespace {

// Sends `method` and takes the body of kind B out of the reply; a body of any
// other kind is an unexpected response.
template <class B>
asio::awaitable<Result<B>> call_for(proto::Method method) {
  auto body = co_await call(std::move(method));
  if (!body) {
    co_return std::unexpected(std::move(body.error()));
  }
  if (B* wanted = body->template get<B>()) {
    co_return std::move(*wanted);
  }
  co_return std::unexpected(UiIpcError(UiIpcError::UnexpectedResponse{}));
}

}  // namespace

// The changed secret of a `describe` reply (its statistics dropped).
asio::awaitable<Result<proto::SecretMeta>> call_for_secret(proto::Method method) {
  auto described = co_await call_for<proto::body::Describe>(std::move(method));
  if (!described) {
    co_return std::unexpected(std::move(described.error()));
  }
  co_return std::move(described->secret);
}

asio::awaitable<Result<void>> call_for_ok(proto::Method method) {
  auto ok = co_await call_for<proto::body::Ok>(std::move(method));
  if (!ok) {
    co_return std::unexpected(std::move(ok.error()));
  }
  co_return Result<void>{};
}

asio::awaitable<VaultStatus> status(std::chrono::milliseconds limit) {
  proto::Method method = proto::method::Status{};
  auto body = co_await call(std::move(method), proto::ClientRole::ui, limit);
  VaultStatus out;
  if (body) {
    if (const auto* s = body->get<proto::body::Status>()) {
      out.protocol_version = s->protocol_version;
      out.unlocked = s->unlocked;
      out.vault_path = s->vault_path;
      out.daemon_reachable = true;
    }
  } else if (const auto* daemon = std::get_if<UiIpcError::Daemon>(&body.error().variant())) {
    out.outdated_daemon = daemon->code == "version_mismatch";
  }
  co_return out;
}

asio::awaitable<Result<std::vector<proto::SecretMeta>>> list(std::optional<std::string> scope) {
  proto::Method method = list_method(std::move(scope));
  co_return co_await exchange_method(std::move(method), &read_list);
}

asio::awaitable<Result<Digested<std::vector<proto::SecretMeta>>>> list_unless(std::optional<std::string> scope,
                                                                            std::string known) {
  proto::Method method = list_method(std::move(scope));
  auto read = [known](std::string_view id, std::string* reply) {
    return read_unless_known(id, reply, known, &read_list);
  };
  co_return co_await exchange_list(std::move(method), std::move(known), std::move(read));
}

asio::awaitable<Result<std::string>> list_text(proto::Method method) {
  co_return co_await exchange_method(std::move(method), &read_list_text);
}

void forget_held_list() { held_list().clear(); }

asio::awaitable<Result<std::string>> list_text_with_digest(proto::Method method, std::string known) {
  auto read = [known](std::string_view id, std::string* reply) -> Result<std::string> {
    auto listed = read_unless_known(id, reply, known, &read_list_text);
    if (!listed) return std::unexpected(std::move(listed.error()));
    std::string out;
    out.reserve(listed->digest.size() + (listed->value ? listed->value->size() : 0) + 32);
    proto::json::ObjectWriter w(out);
    w.string("digest", listed->digest);
    if (listed->value) {
      w.key("secrets") += *listed->value;
    } else {
      w.boolean("unchanged", true);
    }
    w.finish();
    return out;
  };
  co_return co_await exchange_list(std::move(method), std::move(known), std::move(read));
}

asio::awaitable<Result<proto::body::Describe>> describe(std::string name) {
  proto::method::Describe describe;
  describe.name = std::move(name);
  proto::Method method = std::move(describe);
  co_return co_await call_for<proto::body::Describe>(std::move(method));
}

asio::awaitable<Result<std::vector<proto::AuditEntry>>> audit_page(std::uint32_t limit, std::uint32_t offset) {
  proto::method::Audit request;
  request.limit = std::min<std::uint32_t>(limit, 1000);
  request.offset = offset;
  proto::Method method = std::move(request);
  auto page = co_await call_for<proto::body::Audit>(std::move(method));
  if (!page) {
    co_return std::unexpected(std::move(page.error()));
  }
  co_return std::move(page->entries);
}

asio::awaitable<Result<proto::SecretMeta>> set_rotation(std::string name, std::optional<std::uint32_t> interval_days,
                                                        bool clear) {
  proto::method::SetRotation request;
  request.name = std::move(name);
  request.interval_days = interval_days;
  request.clear = clear;
  proto::Method method = std::move(request);
  co_return co_await call_for_secret(std::move(method));
}

asio::awaitable<Result<proto::Space>> space_update(std::string id, proto::SpacePatch patch) {
  proto::method::SpaceUpdate request;
  request.id = std::move(id);
  request.patch = std::move(patch);
  proto::Method method = std::move(request);
  auto updated = co_await call_for<proto::body::Space>(std::move(method));
  if (!updated) {
    co_return std::unexpected(std::move(updated.error()));
  }
  co_return std::move(updated->space);
}

asio::awaitable<Result<proto::SecretMeta>> set_inventory(std::string name, proto::InventoryPatch patch) {
  proto::method::SecretSetInventory request;
  request.name = std::move(name);
  request.patch = std::move(patch);
  proto::Method method = std::move(request);
  co_return co_await call_for_secret(std::move(method));
}

asio::awaitable<Result<proto::SecretMeta>> update_metadata(MetadataChange change) {
  proto::method::UpdateMetadata request;
  request.name = std::move(change.name);
  request.add_tags = std::move(change.add_tags);
  request.remove_tags = std::move(change.remove_tags);
  request.notes = std::move(change.notes);
  request.clear_notes = change.clear_notes;
  request.env = change.env;
  request.clear_env = change.clear_env;
  request.tier = change.tier;
  request.clear_tier = change.clear_tier;
  proto::Method method = std::move(request);
  co_return co_await call_for_secret(std::move(method));
}

asio::awaitable<Result<proto::SecretMeta>> set_never_reveal(std::string name, bool value) {
  proto::method::SecretSetNeverReveal request;
  request.name = std::move(name);
  request.value = value;
  proto::Method method = std::move(request);
  co_return co_await call_for_secret(std::move(method));
}

asio::awaitable<Result<proto::SecretMeta>> set_expiry_pinned(std::string name, std::optional<std::string> expires_at,
                                                             bool clear_expires_at, std::optional<bool> pinned) {
  proto::method::UpdateMetadata request;
  request.name = std::move(name);
  request.expires_at = std::move(expires_at);
  request.clear_expires_at = clear_expires_at;
  request.pinned = pinned;
  proto::Method method = std::move(request);
  co_return co_await call_for_secret(std::move(method));
}

asio::awaitable<Result<void>> add(std::string name, proto::SecretKind kind, std::optional<std::string> scope,
                                  std::optional<std::string> purpose, std::string value_b64) {
  proto::method::Add request;
  request.name = std::move(name);
  request.kind = kind;
  request.scope = std::move(scope);
  request.purpose = std::move(purpose);
  request.value_b64 = std::move(value_b64);
  proto::Method method = std::move(request);
  co_return co_await call_for_ok(std::move(method));
}

asio::awaitable<Result<void>> add_with_fields(std::string name, proto::SecretKind kind,
                                              std::optional<std::string> scope, std::optional<std::string> purpose,
                                              std::string value_b64, std::vector<proto::FieldSpec> fields) {
  proto::method::AddWithFields request;
  request.name = std::move(name);
  request.kind = kind;
  request.scope = std::move(scope);
  request.purpose = std::move(purpose);
  request.value_b64 = std::move(value_b64);
  request.fields = std::move(fields);
  proto::Method method = std::move(request);
  co_return co_await call_for_ok(std::move(method));
}

}  // namespace orvanta::ipc
