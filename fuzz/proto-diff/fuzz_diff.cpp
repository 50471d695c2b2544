// Reads the same bytes with the fast first pass and with the exact path, as
// both value trees and the compact tree, as a reply envelope and as each protocol record (from a
// reply and from an argument), and requires the same result: the same value
// or record, or the same error text and position; member look-ups on the fast
// pass's nodes must find what the value tree's do. The text is also read
// without its first byte, which the records target's seeds use as a selector,
// and inside a long array (in its elements, and beside it), which the fast
// pass reads in runs of elements cut where the bytes suggest.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "zelk/proto/records/records.hpp"
#include "zelk/proto/response.hpp"

namespace {

using namespace zelk::proto;

[[noreturn]] void differ(const char* what, std::string_view text) {
  std::fprintf(stderr, "fast and exact readers differ (%s) on %zu bytes\n", what, text.size());
  std::abort();
}

template <class T>
void same(const std::expected<T, json::Error>& fast, const std::expected<T, json::Error>& exact, const char* what,
          std::string_view text, auto&& written) {
  if (fast.has_value() != exact.has_value()) differ(what, text);
  if (!fast) {
    if (!(fast.error() == exact.error())) differ(what, text);
    return;
  }
  // The written text tells -0.0 from 0.0, which == does not.
  if (written(*fast) != written(*exact)) differ(what, text);
}

void values(std::string_view text) {
  auto text_of = [](const Value& v) { return json::to_string(v); };
  same(json::parse_reply(text), json::exact::parse_reply(text), "reply value", text, text_of);
  same(json::parse_argument(text), json::exact::parse_argument(text), "argument value", text, text_of);
  // The compact tree (what imports read export files into): its own reader
  // and, for what that refuses, the tokenizer.
  auto compact = json::CompactDocument::parse(text);
  std::expected<Value, json::Error> compact_value =
      compact ? std::expected<Value, json::Error>(json::to_value(compact->root()))
              : std::expected<Value, json::Error>(std::unexpected(compact.error()));
  same(compact_value, json::exact::parse_reply(text), "compact tree", text, text_of);
}

// Member look-up on nodes (what readers of export files use) against the
// value tree's: the first member with the key, or none.
void lookups(std::string_view text) {
  json::Document doc;
  if (!doc.parse(text) || doc.root()->type() != Value::Type::object) return;
  const Value tree = json::to_value(*doc.root(), false);
  std::vector<std::string> keys{"", "id", "kind"};
  for (const auto& [k, v] : tree.as_object()) keys.push_back(k);
  for (const std::string& k : keys) {
    const json::Node* node = json::Document::find(*doc.root(), k);
    const Value* value = tree.find(k);
    if ((node == nullptr) != (value == nullptr)) differ("member look-up", text);
    if (node != nullptr && json::to_string(json::to_value(*node, false)) != json::to_string(*value))
      differ("member look-up", text);
  }
  doc.wipe();
  if (doc.root() != nullptr) differ("wipe", text);
}

void envelope(std::string_view text) {
  auto text_of = [](const Response& r) {
    std::string out;
    if (r.outcome) write_response(out, r.id, *r.outcome);
    else write_response(out, r.id, r.outcome.error());
    return out;
  };
  same(read_response(text), read_response_exact(text), "reply envelope", text, text_of);
}

template <class T>
void record(std::string_view text) {
  auto text_of = [](const T& r) { return to_json(r); };
  auto exact_reply = [&]() -> Read<T> {
    auto v = json::exact::parse_reply(text);
    if (!v) return std::unexpected(std::move(v.error()));
    return read_as<T>(*v, ReadCtx::reply());
  };
  auto exact_argument = [&]() -> Read<T> {
    auto v = json::exact::parse_argument(text);
    if (!v) return std::unexpected(std::move(v.error()));
    return read_as<T>(*v, ReadCtx::argument());
  };
  same(from_reply_text<T>(text), exact_reply(), "record from a reply", text, text_of);
  same(from_argument_text<T>(text), exact_argument(), "record from an argument", text, text_of);
}

using Records = std::tuple<std::vector<SecretMeta>, SecretMeta, SecretStats, std::vector<SecretHistoryEntry>,
                           SecretInventory, std::vector<SecretPartyLink>, std::vector<Party>, PartyView,
                           std::vector<Project>, ProjectView, MergePlan, std::vector<SpaceWithMembers>,
                           std::vector<SpaceViewWithMembers>, SpaceAnchor, ListFilter, std::vector<AuditEntry>,
                           std::optional<ProjectStatus>, ResponseBody>;

template <std::size_t... I>
void records(std::string_view text, std::index_sequence<I...>) {
  (record<std::tuple_element_t<I, Records>>(text), ...);
}

// The text in a long array's elements, at the middle, where a cut is looked
// for, and as a member beside such an array.
void in_long_arrays(std::string_view text) {
  static const std::string elements = [] {
    std::string out;
    for (int i = 0; i < 3600; ++i) out += R"({"a":[{"b":1},{"c":"},{"}],"d":"x\"y"},)";
    return out;
  }();
  const std::string texts[] = {
      "[" + elements + std::string(text) + "," + elements + "{}]",
      R"({"a":)" + std::string(text) + R"(,"b":[)" + elements + "{}]}",
  };
  for (const std::string& t : texts) {
    json::Document doc;
    if (!doc.parse(t)) continue;  // refused: the exact path decides
    auto exact = json::exact::parse_reply(t);
    if (!exact || json::to_string(json::to_value(*doc.root(), false)) != json::to_string(*exact))
      differ("long array", t);
  }
}

void all(std::string_view text) {
  values(text);
  lookups(text);
  envelope(text);
  records(text, std::make_index_sequence<std::tuple_size_v<Records>>{});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  all(text);
  if (!text.empty()) all(text.substr(1));
  in_long_arrays(text);
  return 0;
}
