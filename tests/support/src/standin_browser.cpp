// The stand-in's answers to the browser host: logins offered for a web
// origin.
#include <algorithm>

#include "standin_state.hpp"

namespace zelk::testing {
namespace {

// "https://login.example.com:8443/path" -> "login.example.com"; none for
// anything but an http(s) URL with a host.
std::optional<std::string> url_host(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("https://")) rest = url.substr(8);
  else if (url.starts_with("http://")) rest = url.substr(7);
  else return std::nullopt;
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  rest = rest.substr(0, rest.find(':'));
  if (rest.empty()) return std::nullopt;
  std::string host(rest);
  std::ranges::transform(host, host.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return host;
}

// How a secret's website matches the host asked for: the same host, one a
// subdomain of the other, or not at all.
proto::BrowserMatchKind match(const StandinSecret& s, const std::string& host) {
  proto::BrowserMatchKind best = proto::BrowserMatchKind::none;
  for (const auto& f : s.fields) {
    if (f.kind != proto::FieldKind::url) continue;
    auto site = url_host(f.value);
    if (!site) continue;
    if (*site == host) return proto::BrowserMatchKind::exact;
    if (host.ends_with("." + *site) || site->ends_with("." + host)) best = proto::BrowserMatchKind::subdomain;
  }
  return best;
}

proto::BrowserCandidate candidate(const StandinSecret& s, proto::BrowserMatchKind kind) {
  proto::BrowserCandidate c;
  c.name = s.meta.name;
  c.purpose = s.meta.purpose;
  c.kind = s.meta.kind;
  c.match_kind = kind;
  c.has_password = s.meta.kind == proto::SecretKind::login && !s.value.empty();
  for (const auto& f : s.fields) {
    c.has_username = c.has_username || f.kind == proto::FieldKind::email || f.name == "username";
    c.has_password = c.has_password || f.kind == proto::FieldKind::password;
    c.has_otp = c.has_otp || f.kind == proto::FieldKind::totp || f.kind == proto::FieldKind::otp;
  }
  return c;
}

}  // namespace

// Live logins whose website is the origin's host (exact), a parent or a
// subdomain of it (related); every other live login is offered as others.
// A query keeps only names that contain it.
Outcome StandinDaemon::State::handle(const proto::method::BrowserCandidates& m) {
  if (locked) return refuse(proto::ErrorCode::locked, "vault is locked");
  auto host = url_host(m.origin);
  if (!host) return refuse(proto::ErrorCode::bad_request, "origin must be an http(s) origin");
  proto::body::BrowserCandidates out;
  for (const auto& [name, s] : secrets) {
    if (s.meta.deleted_at || s.meta.kind != proto::SecretKind::login) continue;
    if (m.query && name.find(*m.query) == std::string::npos) continue;
    switch (const auto kind = match(s, *host)) {
      case proto::BrowserMatchKind::exact: out.exact.push_back(candidate(s, kind)); break;
      case proto::BrowserMatchKind::subdomain: out.related.push_back(candidate(s, kind)); break;
      case proto::BrowserMatchKind::none: out.others.push_back(candidate(s, kind)); break;
    }
  }
  return proto::ResponseBody{std::move(out)};
}

}  // namespace zelk::testing
