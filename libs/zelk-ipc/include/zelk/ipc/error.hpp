#pragma once

// IpcError: the failure of one round trip to the daemon.

#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "zelk/ipc/io_error.hpp"
#include "zelk/proto/json.hpp"
#include "zelk/proto/response.hpp"
#include "zelk/proto/wire_enums.hpp"

namespace zelk::ipc {

// The daemon answered with status `err`: its code and message.
using DaemonError = proto::DaemonError;

// The reply's id is not the request's.
struct UnexpectedResponse {
  friend bool operator==(const UnexpectedResponse&, const UnexpectedResponse&) = default;
};

class IpcError {
 public:
  // In this order: Io, Json, FrameTooLarge, Daemon, UnexpectedResponse.
  using Variant = std::variant<IoError, proto::json::Error, FrameTooLarge, DaemonError, UnexpectedResponse>;

  IpcError(IoError e) : v_(std::move(e)) {}
  IpcError(proto::json::Error e) : v_(std::move(e)) {}
  IpcError(FrameTooLarge e) : v_(e) {}
  IpcError(DaemonError e) : v_(std::move(e)) {}
  IpcError(UnexpectedResponse e) : v_(e) {}
  IpcError(TransportError e);

  // "io: {}", "json: {}", "frame too large: {} bytes", "daemon error [{}]: {}"
  // (the code's variant spelling), "unexpected response shape".
  std::string display() const;

  const Variant& variant() const noexcept { return v_; }
  Variant& variant() noexcept { return v_; }
  template <class T>
  bool is() const noexcept {
    return std::holds_alternative<T>(v_);
  }
  template <class T>
  const T* get_if() const noexcept {
    return std::get_if<T>(&v_);
  }

  friend bool operator==(const IpcError&, const IpcError&) = default;

 private:
  Variant v_;
};

}  // namespace zelk::ipc

template <>
struct fmt::formatter<zelk::ipc::IpcError> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const zelk::ipc::IpcError& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.display(), ctx);
  }
};
