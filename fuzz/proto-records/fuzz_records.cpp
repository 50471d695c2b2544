// Reads arbitrary text as one of the protocol records. The first byte picks
// the record (byte / 2) and the source (odd: a command argument, even: a
// daemon reply); the rest is the JSON text. A record that reads must write a
// text that reads back as the same record and writes the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "zelk/proto/records/records.hpp"

namespace {

using namespace zelk::proto;

template <class T>
void check(std::string_view text, bool argument) {
  auto v = argument ? json::parse_argument(text) : json::parse_reply(text);
  if (!v) return;
  auto r = read_as<T>(*v, argument ? ReadCtx::argument() : ReadCtx::reply());
  if (!r) {
    if (r.error().message.empty()) std::abort();
    return;
  }
  const std::string once = to_json(*r);
  auto again = from_reply_text<T>(once);
  if (!again || !(*again == *r)) std::abort();
  if (to_json(*again) != once) std::abort();
}

using Readers = std::tuple<std::vector<SecretMeta>, SecretMeta, SecretStats, std::vector<SecretHistoryEntry>,
                           SecretInventory, std::vector<SecretPartyLink>, std::vector<Party>, PartyView,
                           std::vector<Project>, ProjectView, MergePlan, std::vector<SpaceWithMembers>,
                           std::vector<SpaceViewWithMembers>, SpaceAnchor, ListFilter, std::vector<AuditEntry>,
                           std::optional<ProjectStatus>>;

template <std::size_t... I>
void dispatch(std::size_t which, std::string_view text, bool argument, std::index_sequence<I...>) {
  ((which == I ? check<std::tuple_element_t<I, Readers>>(text, argument) : void()), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr std::size_t count = std::tuple_size_v<Readers>;
  const std::size_t which = (data[0] >> 1) % count;
  const bool argument = (data[0] & 1) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  dispatch(which, text, argument, std::make_index_sequence<count>{});
  return 0;
}
