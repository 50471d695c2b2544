// What a command body gives back: its result as JSON text, or a rejection
// (the front end's error object, or a plain text).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace orvanta::bridge {

struct Rejection {
  bool is_object = false;  // error object {code, kind, message}, else plain text
  std::string body;

  static Rejection text(std::string message) { return Rejection{false, std::move(message)}; }
  // The error object; keys in the order code, kind, message.
  static Rejection object(std::string_view code, std::string_view kind, std::string_view message);
  // An already written error object.
  static Rejection object_json(std::string json) { return Rejection{true, std::move(json)}; }
};

using Outcome = std::expected<std::string, Rejection>;

inline Outcome json_null() { return std::string("null"); }

platform::Answer to_answer(Outcome outcome);

}  // namespace orvanta::bridge
