// The application's command error and the error object the front end receives.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "zelk/ipc/error.hpp"

namespace orvanta::ipc {

class UiIpcError {
 public:
  // The daemon could not be reached, or its reply could not be read; or,
  // `not_answering`, it took the request and gave no answer within the
  // call's time limit.
  struct NotReachable {
    std::string path;
    std::string reason;
    bool not_answering = false;
    friend bool operator==(const NotReachable&, const NotReachable&) = default;
  };
  // The daemon, or a command body's own check, refused the request.
  struct Daemon {
    std::string code;
    std::string message;
    friend bool operator==(const Daemon&, const Daemon&) = default;
  };
  // A failed Touch ID step of the vault unlock.
  struct Biometrics {
    std::string code;
    std::string message;
    friend bool operator==(const Biometrics&, const Biometrics&) = default;
  };
  // A failed keychain step of the vault unlock.
  struct Keystore {
    std::string code;
    std::string message;
    friend bool operator==(const Keystore&, const Keystore&) = default;
  };
  // A reply with another id, or a body of a kind the caller did not expect.
  struct UnexpectedResponse {
    friend bool operator==(const UnexpectedResponse&, const UnexpectedResponse&) = default;
  };
  // An error the application finds itself.
  struct Local {
    std::string code;
    std::string message;
    friend bool operator==(const Local&, const Local&) = default;
  };

  using Variant = std::variant<NotReachable, Daemon, Biometrics, Keystore, UnexpectedResponse, Local>;

  UiIpcError(NotReachable v) : v_(std::move(v)) {}
  UiIpcError(Daemon v) : v_(std::move(v)) {}
  UiIpcError(Biometrics v) : v_(std::move(v)) {}
  UiIpcError(Keystore v) : v_(std::move(v)) {}
  UiIpcError(UnexpectedResponse v) : v_(v) {}
  UiIpcError(Local v) : v_(std::move(v)) {}

  // From a failed round trip: daemon errors keep their wire code and message,
  // a reply with another id stays unexpected, a request over its limit is
  // Local "message_too_large" and a reply over its own "reply_too_large", and
  // every other transport,
  // framing or reading failure becomes NotReachable with the socket path (read
  // anew from the environment) and the failure's text; a wait that timed out
  // (std::errc::timed_out) is one that is not answering.
  static UiIpcError from(zelk::ipc::IpcError error);
  static UiIpcError local(std::string_view code, std::string_view message);

  // "daemon_unreachable", "daemon_not_answering", "unexpected_response", or
  // the stored code.
  std::string code() const;
  // The text the front end shows.
  std::string message() const;
  // "not_reachable", "daemon", "biometrics", "keystore", "unexpected_response", "local".
  std::string_view kind() const noexcept;
  // The display text (logs, messages that fold an error into their own).
  std::string display() const;
  // The error object: {"code":...,"kind":...,"message":...}, compact JSON.
  std::string to_json() const;

  const Variant& variant() const noexcept { return v_; }
  template <class T>
  bool is() const noexcept {
    return std::holds_alternative<T>(v_);
  }

  friend bool operator==(const UiIpcError&, const UiIpcError&) = default;

 private:
  Variant v_;
};

}  // namespace orvanta::ipc

template <>
struct fmt::formatter<orvanta::ipc::UiIpcError> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const orvanta::ipc::UiIpcError& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
