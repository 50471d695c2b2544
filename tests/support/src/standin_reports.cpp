// The stand-in daemon's reports: breach counts, strength grades and rotations
// that fall due.

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <string>
#include <string_view>

#include "standin_state.hpp"

namespace zelk::testing {

using State = StandinDaemon::State;
namespace m = proto::method;

namespace {

// Passwords the stand-in's breach corpus knows, with how often each was seen.
struct Breached {
  std::string_view password;
  std::uint64_t count;
};
constexpr std::array<Breached, 10> kBreachCorpus{{
    {"123456", 42'000'000},
    {"password", 9'600'000},
    {"123456789", 7'800'000},
    {"qwerty", 3'900'000},
    {"12345678", 3'000'000},
    {"111111", 3'000'000},
    {"letmein", 1'200'000},
    {"iloveyou", 1'100'000},
    {"hunter2", 17'000},
    {"correct horse battery staple", 380},
}};

std::uint64_t breach_count(std::string_view value) {
  for (const auto& b : kBreachCorpus) {
    if (b.password == value) return b.count;
  }
  return 0;
}

bool holds_password(proto::SecretKind kind) {
  using K = proto::SecretKind;
  return kind == K::password || kind == K::login || kind == K::database || kind == K::wifi;
}

// The password-like values of a secret: its main value for the kinds whose
// value is a password, and every password field; the field name is absent for
// the main value.
template <class Fn>
void for_each_password(const StandinSecret& s, Fn&& fn) {
  if (holds_password(s.meta.kind)) fn(std::optional<std::string>{}, s.value);
  for (const auto& f : s.fields) {
    if (f.kind == proto::FieldKind::password) fn(std::optional<std::string>{f.name}, f.value);
  }
}

// Bits of a value drawn at random from the character classes it uses.
std::uint32_t entropy_bits(std::string_view value) {
  bool lower = false, upper = false, digit = false, symbol = false, other = false;
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) other = true;
    else if (std::islower(u)) lower = true;
    else if (std::isupper(u)) upper = true;
    else if (std::isdigit(u)) digit = true;
    else symbol = true;
  }
  const int pool = (lower ? 26 : 0) + (upper ? 26 : 0) + (digit ? 10 : 0) + (symbol ? 33 : 0) + (other ? 100 : 0);
  if (pool == 0) return 0;
  return static_cast<std::uint32_t>(std::floor(char_count(value) * std::log2(pool)));
}

}  // namespace

// ---------------------------------------------------------------- breach check

Outcome State::handle(const m::BreachCheck& r) {
  proto::body::BreachReport out;
  auto check = [&](const StandinSecret& s) {
    for_each_password(s, [&](std::optional<std::string> field, const std::string& value) {
      out.results.push_back({s.meta.name, std::move(field), breach_count(value)});
    });
  };
  if (r.names) {
    for (const auto& name : *r.names) {
      if (const StandinSecret* s = live(name)) check(*s);
    }
  } else {
    for (const auto& [name, s] : secrets) {
      if (!s.meta.deleted_at) check(s);
    }
  }
  return proto::ResponseBody{std::move(out)};
}

Outcome State::handle(const m::SecretStrengthReport&) {
  proto::body::StrengthReport out;
  std::map<std::string, std::size_t> seen;  // value -> times seen
  std::vector<std::string> values;
  for (const auto& [name, s] : secrets) {
    if (s.meta.deleted_at) continue;
    for_each_password(s, [&](std::optional<std::string> field, const std::string& value) {
      const std::uint32_t bits = entropy_bits(value);
      const auto bucket = breach_count(value) > 0 || bits < 40 ? proto::StrengthBucket::weak
                          : bits < 70                           ? proto::StrengthBucket::fair
                                                                : proto::StrengthBucket::strong;
      out.entries.push_back({name, std::move(field), bucket, bits, std::nullopt, char_count(value)});
      values.push_back(value);
      ++seen[value];
    });
  }
  // Equal values share a group, numbered in the order they first appear.
  std::map<std::string, std::string> groups;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (seen[values[i]] < 2) continue;
    auto [it, added] = groups.try_emplace(values[i], "reuse-" + std::to_string(groups.size() + 1));
    out.entries[i].reuse_group = it->second;
  }
  out.checked = out.entries.size();
  return proto::ResponseBody{std::move(out)};
}

Outcome State::handle(const m::RotationDue& r) {
  proto::body::List out;
  for (const auto& [name, s] : secrets) {
    if (s.meta.deleted_at || !s.meta.rotation) continue;
    proto::SecretMeta meta = report(s);
    if (meta.rotation->days_remaining <= r.within_days) out.secrets.push_back(std::move(meta));
  }
  return proto::ResponseBody{std::move(out)};
}

}  // namespace zelk::testing
