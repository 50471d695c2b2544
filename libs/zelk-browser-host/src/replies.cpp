#include "zelk/browser_host/replies.hpp"

#include "zelk/proto/json.hpp"

namespace zelk::browser_host {
namespace json = proto::json;

namespace {
std::string start() {
  std::string out;
  out.reserve(128);
  return out;
}
}  // namespace

std::string ok_reply(std::string_view id) {
  std::string out = start();
  json::ObjectWriter w(out);
  w.string("id", id);
  w.boolean("ok", true);
  w.finish();
  return out;
}

std::string error_reply(const std::optional<std::string>& id, const HostError& error) {
  std::string out = start();
  json::ObjectWriter w(out);
  w.string("code", error.code);
  if (id) w.string("id", *id);
  else w.null("id");
  w.string("message", error.message);
  w.boolean("ok", false);
  w.finish();
  return out;
}

std::string hello_reply(std::string_view id, bool unlocked) {
  std::string out = start();
  json::ObjectWriter w(out);
  w.string("host_version", kHostVersion);
  w.string("id", id);
  w.boolean("ok", true);
  w.uint("protocol", 1);
  w.string("vault", unlocked ? "unlocked" : "locked");
  w.finish();
  return out;
}

std::string save_reply(std::string_view id, std::string_view name) {
  std::string out = start();
  json::ObjectWriter w(out);
  w.string("id", id);
  w.string("name", name);
  w.boolean("ok", true);
  w.finish();
  return out;
}

HostError unexpected_reply() { return {"daemon_unreachable", "unexpected reply from the Orvanta daemon"}; }

}  // namespace zelk::browser_host
