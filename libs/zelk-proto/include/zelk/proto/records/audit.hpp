// Lines of the daemon's audit log, read a page at a time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "zelk/proto/codec.hpp"

namespace zelk::proto {

// Where a secret's value went. Unlike the plain enumerations it travels as
// an object tagged by `kind` ({"kind":"clipboard"}), never as a bare string;
// in a reply the tag may also be the variant's index.
enum class Destination : std::uint8_t { env, file, clipboard, command_placeholder, display, browser };

// The wire texts (wire_name works as for the plain enumerations); the Codec
// specialisation below replaces the plain enumeration reader.
template <>
struct EnumTraits<Destination> {
  static constexpr std::array<std::string_view, 6> names{"env",     "file",    "clipboard", "command_placeholder",
                                                         "display", "browser"};
};

Read<Destination> read_destination(Value& v, const ReadCtx& ctx);

template <>
struct Codec<Destination> {
  static Read<Destination> read(Value& v, const ReadCtx& ctx) { return read_destination(v, ctx); }
  static void write(std::string& out, Destination d) {
    out += "{\"kind\":\"";
    out += wire_name(d);
    out += "\"}";
  }
};

// One audit log line. Times, tools, actors and outcomes are the daemon's own
// open sets of texts, kept as sent.
struct AuditEntry {
  std::string ts;
  std::string tool;
  std::optional<std::string> secret_name;
  std::optional<Destination> destination;  // absent when no value left the vault
  std::string actor;
  std::string outcome;                      // "ok", "denied", "error", ...
  std::optional<std::uint32_t> peer_pid;    // the client process on the daemon socket
  std::optional<std::string> peer_exe_path;
  std::optional<std::string> peer_exe_sha256;

  static constexpr std::string_view record_name = "AuditEntry";
  static constexpr auto fields() {
    using R = AuditEntry;
    return std::tuple{
        required("ts", &R::ts),
        required("tool", &R::tool),
        optional("secret_name", &R::secret_name),
        optional("destination", &R::destination),
        required("actor", &R::actor),
        required("outcome", &R::outcome),
        optional("peer_pid", &R::peer_pid).array_default(),
        optional("peer_exe_path", &R::peer_exe_path).array_default(),
        optional("peer_exe_sha256", &R::peer_exe_sha256).array_default(),
    };
  }
  friend bool operator==(const AuditEntry&, const AuditEntry&) = default;
};

}  // namespace zelk::proto
