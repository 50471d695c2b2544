#include "ipc/error.hpp"

#include <system_error>
#include <type_traits>

#include "zelk/ipc/home.hpp"
#include "zelk/proto/json.hpp"

namespace orvanta::ipc {

namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// clang 16 does not deduce an aggregate's template arguments by itself.
template <class... F>
Overload(F...) -> Overload<F...>;

std::string not_reachable_text(const UiIpcError::NotReachable& v) {
  if (v.not_answering) return fmt::format("daemon at {} is not answering: {}", v.path, v.reason);
  return fmt::format("daemon not reachable at {}: {}", v.path, v.reason);
}

}  // namespace

UiIpcError UiIpcError::from(zelk::ipc::IpcError error) {
  if (auto* daemon = std::get_if<zelk::ipc::DaemonError>(&error.variant())) {
    return Daemon{std::string(zelk::proto::wire_name(daemon->code)), std::move(daemon->message)};
  }
  if (error.is<zelk::ipc::UnexpectedResponse>()) {
    return UnexpectedResponse{};
  }
  // A message over a frame limit: the daemon is there and answers, but the
  // request is over what it reads (message_too_large: the person can make it
  // smaller), or its reply over what is read here (reply_too_large: a list
  // of a vault too large to read at once, for one). The front end says so
  // by these codes.
  if (const auto* big = error.get_if<zelk::ipc::FrameTooLarge>()) {
    return Local{big->reply ? "reply_too_large" : "message_too_large", error.display()};
  }
  const auto* io = error.get_if<zelk::ipc::IoError>();
  const bool timed_out = io != nullptr && io->code == std::errc::timed_out;
  return NotReachable{zelk::ipc::path_display(zelk::ipc::socket_path()), error.display(), timed_out};
}

UiIpcError UiIpcError::local(std::string_view code, std::string_view message) {
  return Local{std::string(code), std::string(message)};
}

std::string UiIpcError::code() const {
  return std::visit(Overload{
                        [](const NotReachable& v) {
                          return std::string(v.not_answering ? "daemon_not_answering" : "daemon_unreachable");
                        },
                        [](const UnexpectedResponse&) { return std::string("unexpected_response"); },
                        [](const auto& v) { return v.code; },
                    },
                    v_);
}

std::string UiIpcError::message() const {
  return std::visit(
      Overload{
          [](const NotReachable& v) { return not_reachable_text(v); },
          [](const UnexpectedResponse&) { return std::string("daemon returned an unexpected response"); },
          [](const auto& v) { return v.message; },
      },
      v_);
}

std::string_view UiIpcError::kind() const noexcept {
  static constexpr std::string_view kinds[] = {"not_reachable", "daemon",
                                               "biometrics",    "keystore",
                                               "unexpected_response", "local"};
  return kinds[v_.index()];
}

std::string UiIpcError::display() const {
  return std::visit(
      Overload{
          [](const NotReachable& v) { return not_reachable_text(v); },
          [](const Daemon& v) { return fmt::format("daemon error [{}]: {}", v.code, v.message); },
          [](const Biometrics& v) { return fmt::format("biometrics: {}: {}", v.code, v.message); },
          [](const Keystore& v) { return fmt::format("keystore: {}: {}", v.code, v.message); },
          [](const UnexpectedResponse&) { return std::string("unexpected daemon response shape"); },
          [](const Local& v) { return v.message; },
      },
      v_);
}

std::string UiIpcError::to_json() const {
  namespace json = zelk::proto::json;
  std::string out;
  json::ObjectWriter object(out);
  object.string("code", code());
  object.string("kind", kind());
  object.string("message", message());
  object.finish();
  return out;
}

}  // namespace orvanta::ipc
