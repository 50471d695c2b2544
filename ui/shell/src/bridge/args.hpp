// Reading a command's arguments from the invocation's JSON object: keys in
// camel case, exactly as written; a type's value converted by the record
// codec's rules; an optional key missing or null means not given. The first
// fault ends the reading with the shell's argument error, a plain text.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <deque>
#include <utility>

#include "bridge/outcome.hpp"
#include "zelk/proto/codec.hpp"
#include "zelk/proto/json.hpp"

namespace orvanta::bridge {

// "invalid args `{key}` for command `{command}`: {reader message}"
Rejection argument_error(std::string_view command, std::string_view key, std::string_view message);
// "command {command} not found"
std::string unknown_command_text(std::string_view command);

class Args {
 public:
  // `value` is the command-argument value (keys sorted and unique).
  Args(std::string_view command, zelk::proto::json::Value value) : command_(command), value_(std::move(value)) {}

  // Parses the argument text; a text that is not JSON is an argument error.
  // A long text (an import plan of a million rows) is read into the compact
  // form only, and each key's value is built when it is first asked for, so
  // that a big member a command reads from the text itself never becomes a
  // tree.
  static std::expected<Args, Rejection> parse(std::string_view command, std::string json_text);
  static constexpr std::size_t compact_from = 1 << 20;

  template <class T>
  std::expected<T, Rejection> required(std::string_view key) {
    auto* v = lookup(key);
    if (v == nullptr) {
      return std::unexpected(
          argument_error(command_, key, "command " + std::string(command_) + " missing required key " + std::string(key)));
    }
    auto r = zelk::proto::read_as<T>(*v, zelk::proto::ReadCtx::argument());
    if (!r) return std::unexpected(argument_error(command_, key, r.error().message));
    return std::move(*r);
  }

  template <class T>
  std::expected<std::optional<T>, Rejection> optional(std::string_view key) {
    auto* v = lookup(key);
    if (v == nullptr || v->is_null()) return std::optional<T>{};
    auto r = zelk::proto::read_as<T>(*v, zelk::proto::ReadCtx::argument());
    if (!r) return std::unexpected(argument_error(command_, key, r.error().message));
    return std::optional<T>{std::move(*r)};
  }

  // Records of the application's own making that refuse a key given twice
  // inside them: read from the argument text with repeats kept (the last
  // top-level occurrence of `key` counts, as for every argument).
  template <class T>
  std::expected<T, Rejection> required_record(std::string_view key) {
    auto* v = lookup_with_repeats(key);
    if (v == nullptr) {
      return std::unexpected(
          argument_error(command_, key, "command " + std::string(command_) + " missing required key " + std::string(key)));
    }
    auto r = zelk::proto::read_as<T>(*v, zelk::proto::ReadCtx::argument());
    if (!r) return std::unexpected(argument_error(command_, key, r.error().message));
    return std::move(*r);
  }

  template <class T>
  std::expected<std::optional<T>, Rejection> optional_record(std::string_view key) {
    auto* v = lookup_with_repeats(key);
    if (v == nullptr || v->is_null()) return std::optional<T>{};
    auto r = zelk::proto::read_as<T>(*v, zelk::proto::ReadCtx::argument());
    if (!r) return std::unexpected(argument_error(command_, key, r.error().message));
    return std::optional<T>{std::move(*r)};
  }

  std::string_view command() const { return command_; }
  // The argument text as it was given.
  std::string_view text() const { return text_; }
  // The text's compact form, for a long text (see parse); nullptr otherwise.
  const zelk::proto::json::CompactDocument* compact() const { return compact_ ? &*compact_ : nullptr; }

  // Overwrites with zeros every text this reader holds (the argument text and
  // every string in its parsed forms), for commands whose arguments carry
  // secret values; call it once the arguments have been read.
  void wipe_texts() noexcept;

 private:
  zelk::proto::json::Value* lookup(std::string_view key);
  zelk::proto::json::Value* lookup_with_repeats(std::string_view key);

  std::string_view command_;
  zelk::proto::json::Value value_;
  std::string text_;
  std::optional<zelk::proto::json::Value> with_repeats_;
  // A long text's compact form, and the values built from it so far by key.
  std::optional<zelk::proto::json::CompactDocument> compact_;
  std::deque<std::pair<std::string, zelk::proto::json::Value>> built_;
};

}  // namespace orvanta::bridge
