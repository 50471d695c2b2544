/*
 * Writes the rejection's error object with the JSON writer and converts a command's finished
 * outcome into the answer the platform layer takes.
 */
#include "bridge/outcome.hpp"

#include "zelk/proto/json.hpp"

namespace orvanta::bridge {

Rejection Rejection::object(std::string_view code, std::string_view kind, std::string_view message) {
  std::string out;
  zelk::proto::json::ObjectWriter w(out);
  w.string("code", code);
  w.string("kind", kind);
  w.string("message", message);
  w.finish();
  return Rejection{true, std::move(out)};
}

platform::Answer to_answer(Outcome outcome) {
  if (outcome) return platform::Answer::ok(std::move(*outcome));
  // Reached only without a value, since reading error() on a success is undefined.
  if (outcome.error().is_object) return platform::Answer::error_object(std::move(outcome.error().body));
  return platform::Answer::text(std::move(outcome.error().body));
}

}  // namespace orvanta::bridge
