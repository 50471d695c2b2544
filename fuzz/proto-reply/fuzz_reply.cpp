// Reads arbitrary bytes as a daemon reply (envelope and body). A reply that
// reads is written back and read again: the second reading must give the same
// identifier, outcome and text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zelk/proto/response.hpp"

namespace {

std::string write_back(const zelk::proto::Response& r) {
  std::string out;
  if (r.outcome) zelk::proto::write_response(out, r.id, *r.outcome);
  else zelk::proto::write_response(out, r.id, r.outcome.error());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = zelk::proto::read_response(text);
  if (!first) {
    (void)first.error().to_string();
    return 0;
  }
  const std::string once = write_back(*first);
  auto second = zelk::proto::read_response(once);
  if (!second) std::abort();
  if (second->id != first->id || second->outcome.has_value() != first->outcome.has_value()) std::abort();
  if (second->outcome && second->outcome->index() != first->outcome->index()) std::abort();
  if (write_back(*second) != once) std::abort();
  return 0;
}
