/*
 * Runs a scripted Unix-socket server on one background thread. The constructor prepares a
 * listening socket, spawns the accept loop and starts the thread. Each accepted connection gets a
 * coroutine that, unless told to hang up unread, reads one length-prefixed frame, parses and
 * records it, and passes the count gate, the method's delay and its hold, in that order, before a
 * Reply is chosen and written. Callers on other threads steer this through State, under its mutex
 * or by posting to its io_context. Destruction stops the context and joins the thread before State
 * is freed.
 */
#include "zelk/testing/fake_daemon.hpp"

#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <asio/experimental/as_tuple.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <fmt/format.h>

#include "zelk/proto/json.hpp"

namespace zelk::testing {

namespace {

// Awaited operations hand back their error code as a tuple element instead of throwing, so a
// client that disconnects ends its coroutine through an ordinary branch.
constexpr auto kToken = asio::experimental::as_tuple(asio::use_awaitable);
// The fake reads request frames up to this size; the client itself never sends
// more than 1 MiB.
constexpr std::size_t kMaxRequest = 16u << 20;

// Only the id is escaped here; status_and_rest must already be valid JSON members. The id 7 with
// ok_rest of null gives {"id":"7","status":"ok","result":null}.
std::string envelope(std::string_view id, std::string_view status_and_rest) {
  std::string out;
  out.reserve(id.size() + status_and_rest.size() + 16);
  out += R"({"id":)";
  zelk::proto::json::write_string(out, id);
  out += ',';
  out += status_and_rest;
  out += '}';
  return out;
}

// The result is pasted in unchecked, so a test can also send malformed JSON inside a well-formed
// frame.
std::string ok_rest(std::string_view result_json) {
  return std::string(R"("status":"ok","result":)") + std::string(result_json);
}

std::string err_rest(std::string_view code, std::string_view message) {
  std::string out(R"("status":"err","code":)");
  zelk::proto::json::write_string(out, code);
  out += R"(,"message":)";
  zelk::proto::json::write_string(out, message);
  return out;
}

// The length goes out big-endian and does not count its own four bytes: a 300-byte body is
// preceded by 00 00 01 2C.
std::string with_prefix(std::string body) {
  const auto n = static_cast<std::uint32_t>(body.size());
  std::string out;
  out.reserve(body.size() + 4);
  out += static_cast<char>(n >> 24);
  out += static_cast<char>(n >> 16);
  out += static_cast<char>(n >> 8);
  out += static_cast<char>(n);
  out += body;
  return out;
}

// The search resumes behind the inserted text, so a replacement that itself contains the pattern
// is not expanded again and the loop ends.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

// ---------------------------------------------------------------- Reply

Reply Reply::ok(std::string result_json) {
  Reply r;
  r.form_ = Form::envelope;
  // The request's id is unknown at scripting time, so only the members after it are stored;
  // bytes_for puts the envelope around them.
  r.text_ = ok_rest(result_json);
  return r;
}

Reply Reply::err(std::string code, std::string message) {
  Reply r;
  r.form_ = Form::envelope;
  r.text_ = err_rest(code, message);
  return r;
}

Reply Reply::ok_with_id(std::string id, std::string result_json) {
  // The envelope is finished here and stored as a plain frame, which keeps bytes_for from putting
  // the request's id in front.
  return frame(envelope(id, ok_rest(result_json)));
}

Reply Reply::err_with_id(std::string id, std::string code, std::string message) {
  return frame(envelope(id, err_rest(code, message)));
}

Reply Reply::frame(std::string body) {
  Reply r;
  r.form_ = Form::frame;
  r.text_ = std::move(body);
  return r;
}

Reply Reply::padded_frame(std::string result_json, std::size_t size) {
  Reply r = ok(std::move(result_json));
  // The padding takes effect only in the envelope form, which is why this starts from ok.
  r.pad_to_ = size;
  return r;
}

Reply Reply::raw(std::string bytes) {
  Reply r;
  r.form_ = Form::raw;
  r.text_ = std::move(bytes);
  return r;
}

// The defaults already say it: nothing to send, but the request is read first.
Reply Reply::hang_up() { return Reply{}; }

Reply Reply::hang_up_unread() {
  Reply r;
  r.read_request_ = false;
  return r;
}

std::string Reply::bytes_for(const Request& request) const {
  switch (form_) {
    case Form::envelope: {
      std::string body = envelope(request.id, text_);
      // The spaces count towards the length prefix: a 60-byte envelope with a target of 100 gets
      // 40 of them. A body already at or above the target is left as it is.
      if (body.size() < pad_to_) {
        body.append(pad_to_ - body.size(), ' ');
      }
      return with_prefix(std::move(body));
    }
    case Form::frame: {
      std::string body = text_;
      replace_all(body, "{id}", request.id);
      return with_prefix(std::move(body));
    }
    case Form::raw:
      return text_;
    case Form::none:
      break;
  }
  // An empty result tells serve to close the connection without writing.
  return {};
}

// ---------------------------------------------------------------- FakeDaemon

struct FakeDaemon::State {
  // Declared ahead of the acceptor and the gate because both are built on it; members are
  // destroyed in reverse order, so they go first.
  asio::io_context io;
  asio::local::stream_protocol::acceptor acceptor{io};
  std::filesystem::path dir;  // empty when the socket path was given
  std::filesystem::path path;
  bool keep_requests = true;
  std::thread thread;

  // Guards what callers' threads and the daemon's thread share. It is never held across a
  // co_await, where a suspended coroutine would keep everyone else locked out.
  mutable std::mutex mutex;
  std::deque<Reply> queue;
  std::optional<Reply> fallback;
  std::function<Reply(const Request&)> handler;
  std::vector<Request> received;
  std::size_t accepted = 0;

  // Gate for answer_after: the count is set under the mutex, the rest is
  // touched only on the daemon's own thread.
  std::size_t gate_count = 0;
  // Counts from construction, not from the call to answer_after: with one request already in,
  // answer_after(2) is met by the next one.
  std::size_t gate_seen = 0;
  // Its expiry is never reached, so waiters wake only by cancel, which wakes all of them together.
  asio::steady_timer gate{io, asio::steady_timer::time_point::max()};
  // delay_method's delays by wire name, under the mutex.
  std::map<std::string, std::chrono::milliseconds, std::less<>> delays;
  // hold_method's held methods, each with the waits of the requests it
  // holds, under the mutex; the waits are ended on the daemon's own thread.
  std::map<std::string, std::vector<std::shared_ptr<asio::steady_timer>>, std::less<>> holds;

  // Sources are tried in a fixed order: the queue, the fallback, the handler, then the built-in
  // error. A fallback therefore hides a handler.
  Reply next_reply(const Request& request) {
    std::function<Reply(const Request&)> h;
    {
      std::lock_guard lock(mutex);
      if (!queue.empty()) {
        Reply r = std::move(queue.front());
        queue.pop_front();
        return r;
      }
      if (fallback) {
        return *fallback;
      }
      // Copied out so that it runs without the mutex; a handler may then call push or requests on
      // the same daemon without deadlocking.
      h = handler;
    }
    if (h) {
      return h(request);
    }
    return Reply::err("internal", "fake daemon: no scripted reply");
  }

  Reply peek_reads_request() {
    std::lock_guard lock(mutex);
    if (!queue.empty()) {
      return queue.front();
    }
    // Stands for an empty queue, and is used only for its flag, which says that the request is to
    // be read.
    return Reply::hang_up();
  }

  asio::awaitable<void> serve(asio::local::stream_protocol::socket socket) {
    if (!peek_reads_request().reads_request()) {
      std::lock_guard lock(mutex);
      // This is still the reply just peeked at: replies are popped only on this thread, nothing
      // has suspended since, and a concurrent push adds at the back.
      queue.pop_front();
      co_return;  // the socket closes unread
    }
    std::array<unsigned char, 4> head{};
    auto [head_ec, head_n] = co_await asio::async_read(socket, asio::buffer(head), kToken);
    // A client that closes before sending a whole prefix counts as a connection but leaves no
    // recorded request.
    if (head_ec || head_n != head.size()) {
      co_return;
    }
    // The inverse of with_prefix. The bytes are unsigned, so values from 0x80 up widen without
    // sign extension.
    const std::uint32_t length = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                                 (std::uint32_t{head[2]} << 8) | std::uint32_t{head[3]};
    // Tested before the body is allocated, since the prefix alone can announce almost 4 GiB.
    // Exactly 16,777,216 bytes still passes.
    if (length > kMaxRequest) {
      co_return;
    }
    std::string body(length, '\0');
    if (length != 0) {
      auto [body_ec, body_n] = co_await asio::async_read(socket, asio::buffer(body), kToken);
      if (body_ec || body_n != body.size()) {
        co_return;
      }
    }
    Request request = parse_request(std::move(body));
    if (keep_requests) {
      std::lock_guard lock(mutex);
      // Recorded before any of the waits, so a test can see a request whose answer is still being
      // held back.
      received.push_back(request);
    }

    ++gate_seen;
    std::size_t wanted = 0;
    {
      std::lock_guard lock(mutex);
      wanted = gate_count;
    }
    // With answer_after(3) the first two requests suspend; the third brings gate_seen to 3,
    // cancels the timer and all three go on. The default count of 0 lets every request through.
    if (gate_seen >= wanted) {
      gate.cancel();
    } else {
      co_await gate.async_wait(kToken);
    }

    std::chrono::milliseconds delay{0};
    {
      std::lock_guard lock(mutex);
      if (auto it = delays.find(request.method); it != delays.end()) delay = it->second;
    }
    if (delay > std::chrono::milliseconds::zero()) {
      asio::steady_timer wait(io);
      // The never value cannot go through expires_after: converting that many milliseconds to the
      // clock's finer unit would overflow.
      if (delay == kNever) wait.expires_at(asio::steady_timer::time_point::max());
      else wait.expires_after(delay);
      co_await wait.async_wait(kToken);
    }

    std::shared_ptr<asio::steady_timer> hold;
    {
      std::lock_guard lock(mutex);
      if (auto it = holds.find(request.method); it != holds.end()) {
        // Owned both by this coroutine and by the map entry, later by the posted release, so the
        // timer lives as long as either side needs it.
        hold = std::make_shared<asio::steady_timer>(io, asio::steady_timer::time_point::max());
        it->second.push_back(hold);
      }
    }
    // A release is posted to this thread, so it cannot come between the
    // registration above and the wait.
    if (hold) co_await hold->async_wait(kToken);

    // The reply is taken only now, so queued replies go out in the order in which requests get
    // past their waits; a delayed request can be overtaken by a later one.
    const std::string bytes = next_reply(request).bytes_for(request);
    if (!bytes.empty()) {
      // The write's outcome is dropped: a client that has already gone affects this connection
      // alone.
      co_await asio::async_write(socket, asio::buffer(bytes), kToken);
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kToken);
      if (ec) {
        // Reported when the acceptor is cancelled or closed; after any other error the loop tries
        // again.
        if (ec == asio::error::operation_aborted) {
          co_return;
        }
        continue;
      }
      {
        std::lock_guard lock(mutex);
        ++accepted;
      }
      // Each connection runs separately, so one that is gated, delayed or held does not stop the
      // next from being accepted. answer_after depends on this.
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

namespace {

// Uses errno as it stands at the call, so a value overwritten in the meantime has to be stored
// back first.
[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::system_category(), what);
}

sockaddr_un unix_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  // A path as long as the array is refused too, because the last byte must stay zero as
  // terminator; the address was zeroed above.
  if (p.size() >= sizeof addr.sun_path) {
    throw std::runtime_error("socket path too long: " + p);
  }
  p.copy(addr.sun_path, p.size());
  return addr;
}

// Creates, binds and listens a Unix stream socket at `path`. With `uid` the
// listen happens on a short-lived thread that switches only its own effective
// user id first (the raw system call, not the process-wide library call), so
// the socket's peer credentials name that user.
int listening_socket(const std::filesystem::path& path, std::optional<uid_t> uid) {
  // Built before the descriptor exists, so a path that is too long throws with nothing to close.
  const sockaddr_un addr = unix_address(path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    fail("socket");
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    fail("bind");
  }
  int listen_result = 0;
  // errno belongs to each thread, so the helper thread's value has to be carried back to the
  // caller by hand.
  int listen_errno = 0;
  if (uid) {
    std::thread([&] {
      // The -1 arguments leave the real and saved user ids unchanged.
      if (::syscall(SYS_setresuid, -1, *uid, -1) != 0) {
        listen_result = -1;
        listen_errno = errno;
        return;
      }
      listen_result = ::listen(fd, 64);
      listen_errno = errno;
    }).join();
  } else {
    listen_result = ::listen(fd, 64);
    listen_errno = errno;
  }
  if (listen_result != 0) {
    ::close(fd);
    errno = listen_errno;
    fail("listen");
  }
  return fd;
}

// Removes a socket file at `path` that nobody accepts connections on any more
// (a daemon that died without cleaning up); refuses anything else there.
void remove_stale_socket(const std::filesystem::path& path) {
  std::error_code ec;
  // Looks at the link itself, so a symlink is refused below even if it leads to a socket. When the
  // path is missing or cannot be examined, the later bind decides.
  const auto st = std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::exists(st)) {
    return;
  }
  if (st.type() != std::filesystem::file_type::socket) {
    throw std::runtime_error("not a socket, refusing to replace: " + path.native());
  }
  const sockaddr_un addr = unix_address(path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    fail("socket");
  }
  // A probe connection tells the cases apart: success means a live listener, ECONNREFUSED a
  // leftover file that may be removed, and anything else is thrown.
  const bool served = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  const int connect_errno = errno;
  ::close(fd);
  if (served) {
    throw std::runtime_error("another daemon is already serving " + path.native());
  }
  if (connect_errno != ECONNREFUSED) {
    errno = connect_errno;
    fail("connect");
  }
  std::filesystem::remove(path);
}

}  // namespace

FakeDaemon::FakeDaemon() : FakeDaemon(FakeDaemonOptions{}) {}

FakeDaemon::FakeDaemon(FakeDaemonOptions options) : state_(std::make_unique<State>()) {
  state_->keep_requests = options.keep_requests;
  if (options.socket_path) {
    state_->path = *options.socket_path;
    remove_stale_socket(state_->path);
  } else {
    std::string templ = (std::filesystem::temp_directory_path() / "zelk-fake-XXXXXX").native();
    // Replaces the XXXXXX in place, hence the writable string that is read back afterwards.
    if (::mkdtemp(templ.data()) == nullptr) {
      fail("mkdtemp");
    }
    state_->dir = templ;
    state_->path = state_->dir / "zelk.sock";
  }
  const int fd = listening_socket(state_->path, options.listen_as_uid);
  // Needed only for a caller's path; the folder made by mkdtemp already admits its owner alone.
  if (options.socket_path) {
    // Passphrases and values cross this socket: only its owner may connect.
    std::error_code ignored;
    std::filesystem::permissions(state_->path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 ignored);
  }
  // From here the acceptor owns the descriptor and closes it.
  state_->acceptor.assign(asio::local::stream_protocol(), fd);
  // Spawned before the thread starts, because run returns at once when the context has no work.
  asio::co_spawn(state_->io, state_->accept_loop(), asio::detached);
  // The socket is already listening, so clients may connect as soon as the constructor returns.
  // The raw pointer stays valid because the destructor joins before state_ is released.
  state_->thread = std::thread([s = state_.get()] { s->io.run(); });
}

FakeDaemon::~FakeDaemon() {
  // Requests still delayed or held are dropped unanswered. A handler that is running is waited for
  // by the join.
  state_->io.stop();
  state_->thread.join();
  std::error_code ignored;
  if (state_->dir.empty()) {
    std::filesystem::remove(state_->path, ignored);
  } else {
    std::filesystem::remove_all(state_->dir, ignored);
  }
}

const std::filesystem::path& FakeDaemon::socket_path() const { return state_->path; }

void FakeDaemon::push(Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->queue.push_back(std::move(reply));
}

void FakeDaemon::set_fallback(Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->fallback = std::move(reply);
}

void FakeDaemon::set_handler(std::function<Reply(const Request&)> handler) {
  std::lock_guard lock(state_->mutex);
  state_->handler = std::move(handler);
}

void FakeDaemon::answer_after(std::size_t count) {
  std::lock_guard lock(state_->mutex);
  // Wakes nobody by itself: the new count is first compared when the next request arrives.
  state_->gate_count = count;
}

void FakeDaemon::delay_method(std::string method, std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mutex);
  // Replaces an earlier delay for the method; requests already waiting keep the one they started
  // with.
  state_->delays[std::move(method)] = delay;
}

void FakeDaemon::hold_method(std::string method) {
  std::lock_guard lock(state_->mutex);
  // Holding a method twice keeps its existing entry, since overwriting it would lose the timers of
  // requests already waiting.
  state_->holds.try_emplace(std::move(method));
}

void FakeDaemon::release_method(const std::string& method) {
  std::vector<std::shared_ptr<asio::steady_timer>> held;
  {
    std::lock_guard lock(state_->mutex);
    auto it = state_->holds.find(method);
    if (it == state_->holds.end()) return;
    held = std::move(it->second);
    // With the entry gone, later requests for the method are no longer held.
    state_->holds.erase(it);
  }
  // The timers are not made for use from several threads at once, so the cancelling is handed to
  // the daemon's thread along with their ownership.
  asio::post(state_->io, [held = std::move(held)] {
    for (const auto& t : held) t->cancel();
  });
}

std::size_t FakeDaemon::held() const {
  std::lock_guard lock(state_->mutex);
  std::size_t n = 0;
  // A request still in its delay is not counted yet, and a release lowers the count before the
  // answers are written.
  for (const auto& [method, waits] : state_->holds) n += waits.size();
  return n;
}

std::vector<Request> FakeDaemon::requests() const {
  std::lock_guard lock(state_->mutex);
  // A copy, since the daemon's thread may append while the caller reads.
  return state_->received;
}

std::size_t FakeDaemon::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->accepted;
}

Request parse_request(std::string body) {
  namespace json = zelk::proto::json;
  Request request;
  // For {"id":"7","method":{"method":"lock"}} this yields the id 7, the method lock and the inner
  // object as method_json. A body that does not parse keeps only its raw text.
  if (auto value = json::parse_reply(body); value && value->is_object()) {
    if (const json::Value* id = value->find("id"); id != nullptr && id->is_string()) {
      request.id = id->as_string();
    }
    if (const json::Value* method = value->find("method"); method != nullptr && method->is_object()) {
      request.method_json = json::to_string(*method);
      if (const json::Value* name = method->find("method"); name != nullptr && name->is_string()) {
        request.method = name->as_string();
      }
    }
  }
  // Moved last, once parsing no longer needs the text.
  request.body = std::move(body);
  return request;
}

std::string list_result(int secrets) {
  std::string out = R"({"kind":"list","secrets":[)";
  for (int i = 0; i < secrets; ++i) {
    if (i != 0) out += ',';
    // Doubled braces come out as single ones. The number is padded to at least five digits, so 7
    // becomes s-00007 and 100000 becomes s-100000.
    out += fmt::format(R"({{"name":"s-{:05}","kind":"api_key","created_at":"2026-01-01T00:00:00Z","purpose":"ci"}})",
                       i);
  }
  out += "]}";
  return out;
}

}  // namespace zelk::testing
