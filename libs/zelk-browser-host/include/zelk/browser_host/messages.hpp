// The extension's request messages: an object with a text "id" and a "type"
// that selects one of eight kinds, each with its own fields.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "zelk/proto/codec.hpp"
#include "zelk/proto/wire_enums.hpp"

namespace zelk::browser_host {

// The daemon protocol's own enumerations, read from requests as they are.
using proto::BrowserField;
using proto::BrowserTabEventKind;
using proto::FillInitiator;

struct HelloRequest {
  std::optional<std::uint32_t> version;  // read, not used

  static constexpr std::string_view record_name = "HelloRequest";
  static constexpr auto fields() { return std::tuple{proto::optional("version", &HelloRequest::version)}; }
};

struct CandidatesRequest {
  std::string origin;
  std::optional<std::string> query;

  static constexpr std::string_view record_name = "CandidatesRequest";
  static constexpr auto fields() {
    using R = CandidatesRequest;
    return std::tuple{proto::required("origin", &R::origin), proto::optional("query", &R::query)};
  }
};

struct FillRequest {
  std::string name;
  std::string origin;
  std::optional<std::int64_t> tab_id;
  std::vector<BrowserField> fields_;
  FillInitiator initiator = FillInitiator::user;
  std::optional<std::string> request_id;
  bool link_origin = false;

  static constexpr std::string_view record_name = "FillRequest";
  static constexpr auto fields() {
    using R = FillRequest;
    return std::tuple{proto::required("name", &R::name),
                      proto::required("origin", &R::origin),
                      proto::optional("tab_id", &R::tab_id),
                      proto::required("fields", &R::fields_),
                      proto::defaulted("initiator", &R::initiator),
                      proto::optional("request_id", &R::request_id),
                      proto::defaulted("link_origin", &R::link_origin)};
  }
};

// Holds a login in clear text; its user name and password are overwritten
// with zeros when the request is released.
struct SaveRequest {
  std::string origin;
  std::string username;
  std::string password;
  std::optional<std::string> name;

  SaveRequest() = default;
  SaveRequest(SaveRequest&&) = default;
  SaveRequest& operator=(SaveRequest&&) = default;
  ~SaveRequest();

  static constexpr std::string_view record_name = "SaveRequest";
  static constexpr auto fields() {
    using R = SaveRequest;
    return std::tuple{proto::required("origin", &R::origin), proto::required("username", &R::username),
                      proto::required("password", &R::password), proto::optional("name", &R::name)};
  }
};

struct TabEventRequest {
  std::int64_t tab_id = 0;
  BrowserTabEventKind event = BrowserTabEventKind::navigated;
  std::optional<std::string> origin;

  static constexpr std::string_view record_name = "TabEventRequest";
  static constexpr auto fields() {
    using R = TabEventRequest;
    return std::tuple{proto::required("tab_id", &R::tab_id), proto::required("event", &R::event),
                      proto::optional("origin", &R::origin)};
  }
};

struct PendingRequest {};

struct DismissRequest {
  std::string request_id;

  static constexpr std::string_view record_name = "DismissRequest";
  static constexpr auto fields() { return std::tuple{proto::required("request_id", &DismissRequest::request_id)}; }
};

struct OpenAppRequest {};

// The kinds in their fixed order: a "type" may also name a kind by position.
using Request = std::variant<HelloRequest, CandidatesRequest, FillRequest, SaveRequest, TabEventRequest,
                             PendingRequest, DismissRequest, OpenAppRequest>;

inline constexpr std::array<std::string_view, 8> kRequestTypes{
    "hello", "candidates", "fill", "save", "tab_event", "pending", "dismiss", "open_app"};

struct Envelope {
  std::string id;
  Request request;
};

// Reads one message. Nothing means malformed; why is not reported. Every text
// the parser held is wiped before this returns.
std::optional<Envelope> parse_message(std::string_view bytes);

// The "id" of a message that is well-formed JSON: the "id" member of an
// object, or the only element of an array, when that is a text.
std::optional<std::string> probe_id(std::string_view bytes);

// Overwrites every text and key of a parsed value with zeros.
void wipe_value(proto::json::Value& v) noexcept;

}  // namespace zelk::browser_host
