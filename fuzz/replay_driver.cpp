// Stand-in for libFuzzer's main when the fuzz targets are built with a
// compiler that has no libFuzzer: runs every input file given (files or
// folders), then a fixed number of deterministic mutations of them.
// Usage: <target> [--runs=N] [--seed=S] <file-or-folder>...
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Input = std::vector<std::uint8_t>;

void run_one(const Input& in) {
  // Copy into an exact-size heap block so that AddressSanitizer sees any
  // read past the end.
  auto* block = static_cast<std::uint8_t*>(std::malloc(in.empty() ? 1 : in.size()));
  if (!in.empty()) std::copy(in.begin(), in.end(), block);
  LLVMFuzzerTestOneInput(block, in.size());
  std::free(block);
}

void collect(const std::filesystem::path& p, std::vector<Input>& out) {
  std::error_code ec;
  if (std::filesystem::is_directory(p, ec)) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(p, ec))
      if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) collect(f, out);
    return;
  }
  std::ifstream f(p, std::ios::binary);
  if (!f) return;
  out.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

Input mutate(const std::vector<Input>& pool, std::mt19937_64& rng) {
  Input in = pool.empty() ? Input{} : pool[rng() % pool.size()];
  const int steps = 1 + static_cast<int>(rng() % 4);
  for (int s = 0; s < steps; ++s) {
    switch (rng() % 7) {
      case 0:  // flip a bit
        if (!in.empty()) in[rng() % in.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 1:  // overwrite with an interesting byte
        if (!in.empty()) {
          static constexpr std::uint8_t k[] = {0, 0xff, '"', '\\', '{', '[', ']', '}', ',', ':', '\n', 0x80, 0xc0, '0', '-', 'e'};
          in[rng() % in.size()] = k[rng() % sizeof k];
        }
        break;
      case 2:  // insert a random byte
        in.insert(in.begin() + static_cast<std::ptrdiff_t>(in.empty() ? 0 : rng() % (in.size() + 1)),
                  static_cast<std::uint8_t>(rng()));
        break;
      case 3:  // erase a range
        if (!in.empty()) {
          auto at = rng() % in.size();
          auto n = 1 + rng() % std::min<std::size_t>(16, in.size() - at);
          in.erase(in.begin() + static_cast<std::ptrdiff_t>(at), in.begin() + static_cast<std::ptrdiff_t>(at + n));
        }
        break;
      case 4:  // truncate
        if (!in.empty()) in.resize(rng() % in.size());
        break;
      case 5:  // splice with another input
        if (!pool.empty()) {
          const Input& o = pool[rng() % pool.size()];
          if (!o.empty()) {
            auto from = rng() % o.size();
            auto at = in.empty() ? 0 : rng() % in.size();
            in.insert(in.begin() + static_cast<std::ptrdiff_t>(at), o.begin() + static_cast<std::ptrdiff_t>(from), o.end());
          }
        }
        break;
      default:  // duplicate a range
        if (!in.empty() && in.size() < (1u << 20)) {
          auto at = rng() % in.size();
          auto n = 1 + rng() % std::min<std::size_t>(64, in.size() - at);
          Input chunk(in.begin() + static_cast<std::ptrdiff_t>(at), in.begin() + static_cast<std::ptrdiff_t>(at + n));
          in.insert(in.begin() + static_cast<std::ptrdiff_t>(at), chunk.begin(), chunk.end());
        }
        break;
    }
  }
  return in;
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 1000;
  std::uint64_t seed = 0x5eed;
  std::vector<Input> pool;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with("--runs=")) runs = std::strtol(argv[i] + 7, nullptr, 10);
    else if (a.starts_with("--seed=")) seed = std::strtoull(argv[i] + 7, nullptr, 10);
    else collect(a, pool);
  }
  run_one({});
  for (const auto& in : pool) run_one(in);
  std::mt19937_64 rng(seed);
  for (long i = 0; i < runs; ++i) run_one(mutate(pool, rng));
  std::printf("replayed %zu inputs and %ld mutations\n", pool.size(), runs);
  return 0;
}
