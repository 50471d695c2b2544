// What the vault knows about a secret besides its value: purpose and scope,
// tags, notes, environment, tier, expiry, the pin, and view protection. Each
// body sends one request and answers the changed secret. Optional values
// travel with their clear flags exactly as received.
#include "biometric.hpp"
#include "bridge/commands.hpp"
#include "bridge/secret_support.hpp"
#include "ipc/secret_calls.hpp"

namespace orvanta::bridge::cmd {
namespace {

namespace proto = zelk::proto;

// True when every code point of `s` is Unicode white space (an empty text
// included). Invalid UTF-8 counts as not white space.
bool only_white_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    char32_t cp = 0;
    std::size_t len = 0;
    if (b < 0x80) {
      cp = b;
      len = 1;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      len = 3;
    } else {
      return false;  // four-byte forms hold no white space
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    const bool ws = (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
                    (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
                    cp == 0x205F || cp == 0x3000;
    if (!ws) return false;
  }
  return true;
}

}  // namespace

asio::awaitable<Outcome> edit_secret_basics(Call c) {
  ORVANTA_ARG(name, c.args.required<std::string>("name"));
  ORVANTA_ARG(purpose, c.args.optional<std::string>("purpose"));
  ORVANTA_ARG(clear_purpose, c.args.required<bool>("clearPurpose"));
  ORVANTA_ARG(scope, c.args.optional<std::string>("scope"));
  ORVANTA_ARG(clear_scope, c.args.required<bool>("clearScope"));
  proto::Method method = proto::method::UpdateBasics{std::move(name), std::move(purpose), clear_purpose, std::move(scope),
                                      clear_scope};
  co_return co_await secret_cmd::answer_secret(std::move(method));
}

asio::awaitable<Outcome> update_secret_metadata(Call c) {
  ipc::MetadataChange change;
  ORVANTA_ARG(name, c.args.required<std::string>("name"));
  ORVANTA_ARG(add_tags, c.args.required<std::vector<std::string>>("addTags"));
  ORVANTA_ARG(remove_tags, c.args.required<std::vector<std::string>>("removeTags"));
  ORVANTA_ARG(notes, c.args.optional<std::string>("notes"));
  ORVANTA_ARG(clear_notes, c.args.required<bool>("clearNotes"));
  ORVANTA_ARG(env, c.args.optional<proto::SecretEnv>("env"));
  ORVANTA_ARG(clear_env, c.args.required<bool>("clearEnv"));
  ORVANTA_ARG(tier, c.args.optional<proto::SecretTier>("tier"));
  ORVANTA_ARG(clear_tier, c.args.required<bool>("clearTier"));
  change.name = std::move(name);
  change.add_tags = std::move(add_tags);
  change.remove_tags = std::move(remove_tags);
  change.notes = std::move(notes);
  change.clear_notes = clear_notes;
  change.env = env;
  change.clear_env = clear_env;
  change.tier = tier;
  change.clear_tier = clear_tier;
  auto r = co_await ipc::update_metadata(std::move(change));
  co_return secret_cmd::secret_answer(r);
}

asio::awaitable<Outcome> set_secret_expiry(Call c) {
  ORVANTA_ARG(name, c.args.required<std::string>("name"));
  ORVANTA_ARG(expires_at, c.args.optional<std::string>("expiresAt"));
  // Blank clears; otherwise the text goes as received, white space included.
  const bool clear = !expires_at || only_white_space(*expires_at);
  if (clear) expires_at.reset();
  auto r = co_await ipc::set_expiry_pinned(std::move(name), std::move(expires_at), clear, std::nullopt);
  co_return secret_cmd::secret_answer(r);
}

asio::awaitable<Outcome> set_secret_pinned(Call c) {
  ORVANTA_ARG(name, c.args.required<std::string>("name"));
  ORVANTA_ARG(pinned, c.args.required<bool>("pinned"));
  auto r = co_await ipc::set_expiry_pinned(std::move(name), std::nullopt, false, pinned);
  co_return secret_cmd::secret_answer(r);
}

asio::awaitable<Outcome> set_never_reveal(Call c) {
  ORVANTA_ARG(name, c.args.required<std::string>("name"));
  ORVANTA_ARG(value, c.args.required<bool>("value"));
  // Asked in both directions, every time, before anything is sent.
  std::string reason = value ? "Mark " + name + " as view-protected" : "Remove view-protection from " + name;
  auto present = co_await biometric::require_biometric(std::move(reason));
  if (!present) co_return std::unexpected(rejection(present.error()));
  auto r = co_await ipc::set_never_reveal(std::move(name), value);
  co_return secret_cmd::secret_answer(r);
}

}  // namespace orvanta::bridge::cmd
