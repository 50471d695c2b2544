#pragma once

// A stand-in for the vault daemon: a real Unix-domain socket on a temporary
// path, served on a thread of its own. Each connection gets one scripted reply;
// every request frame it receives is recorded.
//
//   zelk::testing::FakeDaemon daemon;
//   daemon.push(Reply::ok(R"({"kind":"ok","detail":null})"));
//   ScopedEnv socket("ZELK_SOCKET", daemon.socket_path().c_str());
//   ... run the client ...
//   EXPECT_EQ(daemon.requests().at(0).method, "lock");

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelk::testing {

// One request frame as the daemon received it.
struct Request {
  std::string body;    // the frame body, byte for byte
  std::string id;      // the envelope's `id`, empty when the body has none
  std::string method;  // the wire name under `method`.`method`, empty when absent
  std::string method_json;  // the `method` object, compact, empty when absent
};

// What the daemon does with one connection.
class Reply {
 public:
  // Status `ok` with `result_json` as the body, answering the request's id.
  static Reply ok(std::string result_json);
  // Status `err` with a wire error code and message, answering the request's id.
  static Reply err(std::string code, std::string message);
  // Status `ok` carrying `id` instead of the request's.
  static Reply ok_with_id(std::string id, std::string result_json);
  // Status `err` carrying `id` instead of the request's.
  static Reply err_with_id(std::string id, std::string code, std::string message);
  // `body` in one well-formed frame; "{id}" in it is replaced by the request's id.
  static Reply frame(std::string body);
  // A frame body of `size` bytes: an `ok` reply with the request's id, padded
  // with spaces after the object to exactly that size.
  static Reply padded_frame(std::string result_json, std::size_t size);
  // Exactly these bytes, no length prefix added (broken frames).
  static Reply raw(std::string bytes);
  // Read the request, then close without answering.
  static Reply hang_up();
  // Close at once without reading the request.
  static Reply hang_up_unread();

  // The bytes to send for `request`.
  std::string bytes_for(const Request& request) const;
  bool reads_request() const { return read_request_; }

 private:
  enum class Form { envelope, frame, raw, none };
  Form form_ = Form::none;
  std::string text_;
  std::size_t pad_to_ = 0;
  bool read_request_ = true;
};

struct FakeDaemonOptions {
  // When set (and we run as root), the listening socket is created under this
  // effective user id, so that clients see a peer of another user.
  std::optional<uid_t> listen_as_uid;
  // Listen here instead of in a fresh temporary folder. A socket file left
  // behind by a daemon that no longer serves it is replaced; any other file is
  // an error. Only the socket file is removed at the end.
  std::optional<std::filesystem::path> socket_path;
  // Keep every request frame for requests(); off for long-running servers.
  bool keep_requests = true;
};

class FakeDaemon {
 public:
  FakeDaemon();
  explicit FakeDaemon(FakeDaemonOptions options);
  ~FakeDaemon();
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  // Where the daemon listens (a short path under /tmp).
  const std::filesystem::path& socket_path() const;

  // Queues the reply for the next connection; connections take replies in order.
  void push(Reply reply);
  // Answers every connection that finds the queue empty. Without it such a
  // connection gets an `internal` error naming the missing script.
  void set_fallback(Reply reply);
  // Answers every connection that finds the queue empty by asking `handler`.
  void set_handler(std::function<Reply(const Request&)> handler);
  // Holds every answer until `count` requests have come in (for overlapping calls).
  void answer_after(std::size_t count);
  // Answers each later request for `method` (a wire name) only `delay` after
  // it came in, and works out the answer only then; kNever keeps it
  // unanswered for as long as the daemon runs. A zero delay answers at once.
  void delay_method(std::string method, std::chrono::milliseconds delay);
  static constexpr std::chrono::milliseconds kNever = std::chrono::milliseconds::max();
  // Holds every later request for `method` unanswered (after its delay, if
  // any) until release_method(method), which answers the ones held then,
  // each worked out only at that moment, and stops holding.
  void hold_method(std::string method);
  void release_method(const std::string& method);
  // How many requests are held now.
  std::size_t held() const;

  // Requests received so far, in order of arrival.
  std::vector<Request> requests() const;
  // Connections accepted so far (also those that sent nothing).
  std::size_t connections() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Reads `id`, the `method` object and its wire name out of a request frame
// body; what cannot be found stays empty.
Request parse_request(std::string body);

// The result of a `list` of `secrets` plain records, named s-00000 onwards:
// a long reply for Reply::ok.
std::string list_result(int secrets);

}  // namespace zelk::testing
