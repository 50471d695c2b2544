// Peak memory of reading large JSON texts into the value tree, as the import
// engine reads an export's data file. Each case runs in a child process of its
// own; the child builds its input, notes its peak resident size, reads the
// text, and reports how far the peak grew. Prints that growth as a multiple
// of the input's size (the goal is at most 3x on ordinary exports and 4x on
// crafted nesting).
//
// Usage: bench_proto_memory [MiB per case, default 32]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <string>

#include "zelk/proto/json.hpp"

namespace {

using namespace zelk::proto;

long peak_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Appends copies of what `piece(i)` gives until the text reaches `size`
// bytes, inside one allocation made up front so that building the input
// leaves no spare peak behind.
template <class Piece>
std::string repeat(std::size_t size, const char* open, const char* close, Piece piece) {
  std::string out;
  out.reserve(size + (1u << 20));
  out += open;
  for (std::size_t i = 0; out.size() < size; ++i) {
    if (i) out += ',';
    piece(out, i);
  }
  out += close;
  return out;
}

// Items shaped as an export's data file holds them: a login with fields,
// sections and an overview.
std::string ordinary_export(std::size_t size) {
  return repeat(size, R"({"accounts":[{"attrs":{"accountName":"Personal","name":"Personal"},"vaults":[{"attrs":{"uuid":"v1","name":"Private"},"items":[)",
                "]}]}]}", [](std::string& out, std::size_t i) {
                  const std::string n = std::to_string(i);
                  out += R"({"uuid":"q7kzrd4bwfnixlhwbvcm)" + n + R"(","favIndex":0,"createdAt":1700000000,"updatedAt":1700000)" + n +
                         R"(,"state":"active","categoryUuid":"001","details":{"loginFields":[{"value":"user)" + n +
                         R"(@example.com","id":"","name":"username","fieldType":"E","designation":"username"},{"value":"pw-)" + n +
                         R"(-Xk2!vR9#q","id":"","name":"password","fieldType":"P","designation":"password"}],"notesPlain":"Account for the build server )" +
                         n + R"(","sections":[{"title":"Details","name":"details","fields":[{"title":"api key","id":"k)" + n +
                         R"(","value":{"concealed":"sk_live_)" + n +
                         R"(abcdef"},"guarded":false,"multiline":false,"dontGenerate":false,"inputTraits":{"keyboard":"default","correction":"default","capitalization":"default"}}]}],"passwordHistory":[]},"overview":{"subtitle":"user)" +
                         n + R"(@example.com","urls":[{"label":"","url":"https://app)" + n +
                         R"(.example.com/login"}],"title":"Service )" + n + R"(","url":"https://app.example.com","ps":74,"pbe":86.5,"pgrng":true}})";
                });
}

// Many small empty arrays side by side.
std::string wide_nesting(std::size_t size) {
  return repeat(size, "[", "]", [](std::string& out, std::size_t) { out += "[]"; });
}

// Deep towers of arrays side by side: "[[[[...]]]]" a hundred levels each.
std::string deep_and_wide(std::size_t size) {
  const std::string tower = std::string(100, '[') + std::string(100, ']');
  return repeat(size, "[", "]", [&](std::string& out, std::size_t) { out += tower; });
}

// Many one-member objects nested a few levels.
std::string nested_objects(std::size_t size) {
  return repeat(size, "[", "]", [](std::string& out, std::size_t) { out += R"({"a":{"b":{"c":[{}]}}})"; });
}

// The same towers with the last bracket missing: refused, after reading
// all but that byte.
std::string deep_and_wide_cut(std::size_t size) {
  std::string text = deep_and_wide(size);
  text.pop_back();
  return text;
}

struct Case {
  const char* name;
  std::string (*make)(std::size_t);
};

// The ways to a tree: straight from the parser (parse_reply), through the
// fast pass's nodes (what record readers walk) and then the tree, and the
// compact tree (what the import engine reads an export's data file into).
// The peak resident size is a high-water mark, so the tree may go before the
// peak is read.
std::expected<void, json::Error> straight(const std::string& text) {
  auto v = json::parse_reply(text);
  if (!v) return std::unexpected(v.error());
  return {};
}
std::expected<void, json::Error> through_nodes(const std::string& text) {
  json::Document doc;
  if (!doc.parse(text)) return std::unexpected(json::custom_error("not read by the fast pass"));
  json::Value v = json::to_value(*doc.root(), false);
  return {};
}
std::expected<void, json::Error> compact(const std::string& text) {
  auto doc = json::CompactDocument::parse(text);
  if (!doc) return std::unexpected(doc.error());
  return {};
}

struct Way {
  const char* name;
  std::expected<void, json::Error> (*read)(const std::string&);
};

void run(const Case& c, const Way& way, std::size_t size) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    return;
  }
  if (pid == 0) {
    const std::string text = c.make(size);
    const long before = peak_kib();
    auto value = way.read(text);
    const long after = peak_kib();
    const double input = static_cast<double>(text.size());
    const double grown = static_cast<double>(after - before) * 1024.0;
    std::printf("%-16s %-14s %7.1f MiB  peak grew %8.1f MiB  %6.2fx the input%s%s\n", c.name, way.name,
                input / 1048576.0, grown / 1048576.0, grown / input, value ? "" : "  refused: ",
                value ? "" : value.error().to_string().c_str());
    std::fflush(stdout);
    std::_Exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 32;
  const std::size_t size = (mib == 0 ? 32 : mib) << 20;
  const Case cases[] = {
      {"ordinary export", ordinary_export},
      {"wide nesting", wide_nesting},
      {"deep and wide", deep_and_wide},
      {"nested objects", nested_objects},
      {"cut short", deep_and_wide_cut},
  };
  const Way ways[] = {{"parse_reply", straight}, {"nodes, tree", through_nodes}, {"compact tree", compact}};
  std::printf("peak memory of reading into the value tree (growth of the peak resident size)\n");
  for (const Case& c : cases)
    for (const Way& w : ways) run(c, w, size);
  return 0;
}
