#include "bridge/args.hpp"

#include <fmt/format.h>

#include "zelk/vault/secret_buffer.hpp"

namespace orvanta::bridge {

Rejection argument_error(std::string_view command, std::string_view key, std::string_view message) {
  return Rejection::text(fmt::format("invalid args `{}` for command `{}`: {}", key, command, message));
}

std::string unknown_command_text(std::string_view command) { return fmt::format("command {} not found", command); }

std::expected<Args, Rejection> Args::parse(std::string_view command, std::string json_text) {
  const auto invalid = [&](const zelk::proto::json::Error& e) {
    return Rejection::text(fmt::format("invalid args for command `{}`: {}", command, e.to_string()));
  };
  if (json_text.size() >= compact_from) {
    // The compact reader gives the same values and errors as the argument
    // reader, less the sorting of keys, which lookup does by taking the last
    // repeat.
    auto doc = zelk::proto::json::CompactDocument::parse(json_text);
    if (!doc) {
      zelk::vault::secure_zero(json_text.data(), json_text.capacity());
      return std::unexpected(invalid(doc.error()));
    }
    Args args(command, zelk::proto::json::Value());
    args.compact_ = std::move(*doc);
    args.text_ = std::move(json_text);
    return args;
  }
  auto v = zelk::proto::json::parse_argument(json_text);
  if (!v) {
    zelk::vault::secure_zero(json_text.data(), json_text.capacity());
    return std::unexpected(invalid(v.error()));
  }
  Args args(command, std::move(*v));
  args.text_ = std::move(json_text);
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
  for (auto& [key, v] : built_) wipe_strings(v);
  compact_.reset();  // the compact form wipes its bytes when it goes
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
  if (compact_) {
    for (auto& [k, v] : built_) {
      if (k == key) return &v;
    }
    const auto root = compact_->root();
    if (!root.is_object()) return nullptr;
    zelk::proto::json::CompactValue found;
    bool any = false;
    root.each_member([&](std::string_view k, zelk::proto::json::CompactValue v) {
      if (k == key) {
        found = v;  // the last repeat wins
        any = true;
      }
    });
    if (!any) return nullptr;
    auto value = zelk::proto::json::to_value(found);
    zelk::proto::json::normalize_argument(value);
    return &built_.emplace_back(std::string(key), std::move(value)).second;
  }
  if (!value_.is_object()) return nullptr;
  return value_.find(key);
}

}  // namespace orvanta::bridge
