// The daemon's reply: the envelope `Response` with either a successful body
// (`ResponseBody`, a tagged union of 47 reply kinds keyed by `kind`) or one of
// the daemon's error codes with its message.
//
// Reading is all or nothing: any error gives a json::Error carrying the
// reader's message and the line and column where reading stopped, and nothing
// of the reply is kept.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "zelk/proto/bodies/browser.hpp"
#include "zelk/proto/bodies/organisation.hpp"
#include "zelk/proto/bodies/reports.hpp"
#include "zelk/proto/bodies/system.hpp"
#include "zelk/proto/bodies/vault.hpp"
#include "zelk/proto/codec.hpp"
#include "zelk/proto/json.hpp"
#include "zelk/proto/wire_enums.hpp"

namespace zelk::proto {

// The reply kinds in the protocol's order: a kind's index is its number, and
// a reply may give the number in place of the name.
using ResponseBodyVariant = std::variant<
    body::StrengthReport, body::Status, body::Ok, body::List, body::Describe, body::Party, body::PartyView,
    body::Parties, body::PartyViews, body::Project, body::ProjectView, body::Projects, body::Spaces, body::SpaceViews,
    body::Space, body::SpaceView, body::MergePlan, body::ProjectViews, body::Resolved, body::Audit,
    body::SecretHistory, body::ScrubSet, body::PendingApprovals, body::PendingRevealRequests, body::Grants,
    body::Rendered, body::TaintStatus, body::Captured, body::PurgeToken, body::BackupImportReport,
    body::PairInitStarted, body::PairInitFinished, body::PairAcceptStarted, body::PairAcceptFinished,
    body::SyncStatus, body::SyncReport, body::Capabilities, body::FirstRunResult, body::RestashResult,
    body::BreachReport, body::UnlockMethodStatus, body::BrowserCandidates, body::BrowserFillValues,
    body::BrowserSaved, body::BrowserTaint, body::BrowserFillRequested, body::BrowserRequests>;

inline constexpr std::size_t response_kind_count = std::variant_size_v<ResponseBodyVariant>;

namespace detail {
template <std::size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> response_kinds(std::index_sequence<I...>) {
  return {std::variant_alternative_t<I, ResponseBodyVariant>::kind...};
}
}  // namespace detail

// The `kind` tags, by index.
inline constexpr auto response_kinds = detail::response_kinds(std::make_index_sequence<response_kind_count>{});

// The body of a successful reply.
struct ResponseBody {
  ResponseBodyVariant value;

  std::size_t index() const noexcept { return value.index(); }
  std::string_view kind() const noexcept { return response_kinds[value.index()]; }

  template <class B>
  bool is() const noexcept {
    return std::holds_alternative<B>(value);
  }
  // The body as kind B, or nullptr when it is another kind.
  template <class B>
  B* get() noexcept {
    return std::get_if<B>(&value);
  }
  template <class B>
  const B* get() const noexcept {
    return std::get_if<B>(&value);
  }
};

// Reads a reply body (the value of `result`) in object or array form; writes
// one as an object with `kind` first (for test daemons and fixtures: the
// programs themselves never write replies).
template <>
struct Codec<ResponseBody> {
  static Read<ResponseBody> read(Value& v, const ReadCtx& ctx);
  static bool read_fast(const json::Node& n, ResponseBody& out, const ReadCtx& ctx);
  static void write(std::string& out, const ResponseBody& body);
};

// Identifies a variant tag among `count` names: a string must equal one of
// them exactly, a non-negative integer is taken as the index; anything else
// fails with the reader's error.
Read<std::size_t> read_variant_index(const Value& v, const std::string_view* names, std::size_t count);

// The daemon's refusal: status `err`.
struct DaemonError {
  ErrorCode code{};
  std::string message;

  friend bool operator==(const DaemonError&, const DaemonError&) = default;
};

// The reply envelope.
struct Response {
  std::string id;  // the identifier of the request answered
  std::expected<ResponseBody, DaemonError> outcome;
};

// Reads the reply text of one frame: one JSON object, white space around it
// allowed, at most 127 levels deep.
std::expected<Response, json::Error> read_response(std::string_view text);
// The same, reading the text where it lies (see json::Document::parse_in_place):
// for the client's frames, which keep room for the reader's padding.
// With `list_text`, a reply's first list of its type is written there as
// JSON instead of kept (see ListText): the list in the body is then empty.
// A reply the fast pass cannot decide is read in full, its list kept and
// `list_text` left unwritten.
std::expected<Response, json::Error> read_response_in_place(std::string& text, ListText* list_text = nullptr);
// The same without the fast first pass: the reference reader that decides
// every error (read_response falls back to it).
std::expected<Response, json::Error> read_response_exact(std::string_view text);

// Writes a reply envelope (for test daemons and fixtures).
void write_response(std::string& out, std::string_view id, const ResponseBody& body);
void write_response(std::string& out, std::string_view id, const DaemonError& error);

}  // namespace zelk::proto
