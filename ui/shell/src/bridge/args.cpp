#include "bridge/args.hpp"

#include <fmt/format.h>

#include "zelk/vault/secret_buffer.hpp"

namespace orvanta::bridge {

Rejection argument_error(std::string_view command, std::string_view key, std::string_view message) {
  return Rejection::text(fmt::format("invalid args `{}` for command `{}`: {}", key, command, message));
}

std::string unknown_command_text(std::string_view command) { return fmt::format("command {} not found", command); }

std::expected<Args, Rejection> Args::parse(std::string_view command, std::string_view json_text) {
  auto v = zelk::proto::json::parse_argument(json_text);
  if (!v) {
    return std::unexpected(
        Rejection::text(fmt::format("invalid args for command `{}`: {}", command, v.error().to_string())));
  }
  Args args(command, std::move(*v));
  args.text_ = std::string(json_text);
  return args;
}

namespace {

void wipe_strings(zelk::proto::json::Value& v) noexcept {
  if (v.is_string()) {
    zelk::vault::secure_zero(v.as_string().data(), v.as_string().capacity());
  } else if (v.is_array()) {
    for (auto& e : v.as_array()) wipe_strings(e);
  } else if (v.is_object()) {
    for (auto& [k, e] : v.as_object()) wipe_strings(e);
  }
}

}  // namespace

void Args::wipe_texts() noexcept {
  wipe_strings(value_);
  if (with_repeats_) wipe_strings(*with_repeats_);
  zelk::vault::secure_zero(text_.data(), text_.capacity());
}

zelk::proto::json::Value* Args::lookup_with_repeats(std::string_view key) {
  if (!with_repeats_) {
    auto v = zelk::proto::json::parse_reply(text_);
    if (!v) return nullptr;
    with_repeats_ = std::move(*v);
  }
  if (!with_repeats_->is_object()) return nullptr;
  zelk::proto::json::Value* found = nullptr;
  for (auto& [k, v] : with_repeats_->as_object()) {
    if (k == key) found = &v;
  }
  return found;
}

zelk::proto::json::Value* Args::lookup(std::string_view key) {
  if (!value_.is_object()) return nullptr;
  return value_.find(key);
}

}  // namespace orvanta::bridge
