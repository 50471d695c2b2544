/*
 * Turns results into the JSON reply texts of the host. The short replies share one pattern: a
 * string from start(), an ObjectWriter that appends fields to it, and finish() before the string
 * is returned. fill_reply carries secrets and works in stages: it decodes and checks every value
 * in SecretBuffer storage first, and only then writes the output.
 */
#include "zelk/browser_host/replies.hpp"

#include <sodium.h>

#include <array>
#include <limits>
#include <vector>

#include "utf8.hpp"
#include "zelk/browser_host/secret_buffer.hpp"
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

// An absent id is written as null, so the "id" key is there in either case.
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

namespace {

// Strict RFC 4648 Base64: standard alphabet, "=" fill required, no white
// space, no stray characters, leftover bits zero.
bool decode_base64(std::string_view text, SecretBuffer& out) {
  // Room for the largest possible result: three bytes for each full group of four characters, plus
  // three for a partial group. "QUJD" gets 6 bytes, decodes to 3, and is cut to that length below.
  out.resize(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  const int rc = sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                                   nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL);
  // Given an end pointer, libsodium reports success even when it stops early at a stray character,
  // so the stop position must be compared too. "QUJD!" gives rc 0 with end at the "!", and is
  // refused.
  if (rc != 0 || end != text.data() + text.size()) {
    out.clear();
    return false;
  }
  out.resize(len);
  return true;
}

std::size_t saturating_mul6(std::size_t n) {
  return n > std::numeric_limits<std::size_t>::max() / 6 ? std::numeric_limits<std::size_t>::max() : n * 6;
}

// Compares with max - b because a + b itself could already have wrapped.
std::size_t saturating_add(std::size_t a, std::size_t b) {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

}  // namespace

std::expected<std::string, HostError> fill_reply(std::string_view id, std::span<const FillValueRef> values,
                                                 const std::optional<std::string>& otp_expires_at) {
  // Sized once and never grown, because `picked` below holds pointers to these elements.
  std::vector<SecretBuffer> decoded(values.size());
  std::size_t total = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!decode_base64(values[i].value_b64, decoded[i])) return std::unexpected(unexpected_reply());
    total = saturating_add(total, decoded[i].size());
  }
  // Every value is checked before any output exists, including one that a later value for the same
  // field will replace.
  for (const auto& d : decoded)
    if (!utf8::valid(d.view())) return std::unexpected(HostError{"bad_request", "this value is not text and cannot be filled"});

  std::array<const SecretBuffer*, 3> picked{};  // username, password, otp; the last one wins
  // The number of `field` is the index, so it must be below 3 and follow the order of `keys`
  // below.
  for (std::size_t i = 0; i < values.size(); ++i) picked[static_cast<std::size_t>(values[i].field)] = &decoded[i];

  std::string out;
  // Reserves the worst case up front: a string that grows moves its text to a new block and frees
  // the old one with the secrets still in it. With 20 value bytes and an 8-byte id this is 120 +
  // 48 + 256 = 424.
  out.reserve(saturating_add(saturating_add(saturating_mul6(total), saturating_mul6(id.size())), 256));
  json::ObjectWriter w(out);
  w.string("id", id);
  w.boolean("ok", true);
  // The inner object is written into the string that key() returns, so it must be finished before
  // `w` adds another field.
  std::string& v = w.key("values");
  json::ObjectWriter inner(v);
  constexpr std::array<std::string_view, 3> keys{"username", "password", "otp"};
  for (std::size_t f = 0; f < keys.size(); ++f)
    if (picked[f]) inner.string(keys[f], picked[f]->view());
  inner.finish();
  if (otp_expires_at) w.string("otp_expires_at", *otp_expires_at);
  w.finish();
  return out;  // decoded buffers wipe themselves
}

HostError unexpected_reply() { return {"daemon_unreachable", "unexpected reply from the Orvanta daemon"}; }

}  // namespace zelk::browser_host
