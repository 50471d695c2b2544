// Closed sets of the daemon protocol itself: what a request says about its
// sender and intent, the small enumerations of reply records, and the daemon's
// error codes. Each value is held as its position in the table and travels as
// its lower-case wire text.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "zelk/proto/codec.hpp"

namespace zelk::proto {

// The kind of client that sends a request (the application sends `ui`, the
// browser host `browser`; the others belong to clients outside this system).
enum class ClientRole : std::uint8_t { cli, mcp, hook, exec, ui, browser };

// Whether a revealed value is to be shown or copied to the clipboard.
enum class RevealPurpose : std::uint8_t { display, clipboard };

// What a merge of organisation records works on.
enum class EntityKind : std::uint8_t { party, project };

// How the vault passphrase is kept for unlocking.
enum class UnlockMethod : std::uint8_t { biometric, keystore, interactive };

// Who started a browser fill.
enum class FillInitiator : std::uint8_t { user, agent };

// What happened to a browser tab.
enum class BrowserTabEventKind : std::uint8_t { navigated, closed, activated };

// A fillable field of a login: written in fill requests, read in fill replies.
enum class BrowserField : std::uint8_t { username, password, otp };

// How a login candidate matched the web origin asked for.
enum class BrowserMatchKind : std::uint8_t { exact, subdomain, none };

// The strength class of a checked value.
enum class StrengthBucket : std::uint8_t { weak, fair, strong };

// The daemon's error codes.
enum class ErrorCode : std::uint8_t {
  locked,
  bad_passphrase,
  not_found,
  already_exists,
  forbidden,
  approval_required,
  bad_request,
  version_mismatch,
  internal,
  origin_mismatch,
  untrusted_peer,
  browser_unsupported_platform,
};

template <>
struct EnumTraits<ClientRole> {
  static constexpr std::array<std::string_view, 6> names{"cli", "mcp", "hook", "exec", "ui", "browser"};
};
template <>
struct EnumTraits<RevealPurpose> {
  static constexpr std::array<std::string_view, 2> names{"display", "clipboard"};
};
template <>
struct EnumTraits<EntityKind> {
  static constexpr std::array<std::string_view, 2> names{"party", "project"};
};
template <>
struct EnumTraits<UnlockMethod> {
  static constexpr std::array<std::string_view, 3> names{"biometric", "keystore", "interactive"};
};
template <>
struct EnumTraits<FillInitiator> {
  static constexpr std::array<std::string_view, 2> names{"user", "agent"};
};
template <>
struct EnumTraits<BrowserTabEventKind> {
  static constexpr std::array<std::string_view, 3> names{"navigated", "closed", "activated"};
};
template <>
struct EnumTraits<BrowserField> {
  static constexpr std::array<std::string_view, 3> names{"username", "password", "otp"};
};
template <>
struct EnumTraits<BrowserMatchKind> {
  static constexpr std::array<std::string_view, 3> names{"exact", "subdomain", "none"};
};
template <>
struct EnumTraits<StrengthBucket> {
  static constexpr std::array<std::string_view, 3> names{"weak", "fair", "strong"};
};
template <>
struct EnumTraits<ErrorCode> {
  static constexpr std::array<std::string_view, 12> names{
      "locked",     "bad_passphrase", "not_found", "already_exists",  "forbidden",      "approval_required",
      "bad_request", "version_mismatch", "internal", "origin_mismatch", "untrusted_peer", "browser_unsupported_platform"};
};

// The error code as its variant is spelled in the client's error texts
// ("Locked", "BadPassphrase", ...); the wire text is wire_name(code).
constexpr std::string_view display_name(ErrorCode code) noexcept {
  constexpr std::array<std::string_view, 12> names{
      "Locked",     "BadPassphrase",   "NotFound", "AlreadyExists",  "Forbidden",     "ApprovalRequired",
      "BadRequest", "VersionMismatch", "Internal", "OriginMismatch", "UntrustedPeer", "BrowserUnsupportedPlatform"};
  const auto i = static_cast<std::size_t>(code);
  return i < names.size() ? names[i] : std::string_view{};
}

}  // namespace zelk::proto
