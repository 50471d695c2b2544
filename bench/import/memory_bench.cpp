// Peak memory of reading an export file, over the file's size, for ordinary
// exports of every format at 50 MB and 256 MiB and for crafted ones (millions
// of minimal rows or empty items), and the speed of the file path next to
// parsing the same bytes already in memory.
//
// Each case runs in a fresh process of its own (this program, run again): it resets its peak
// resident size (clear_refs), reads its base, runs zelk::import::parse_path
// and keeps the batch, then reports the peak. Printed: file size, entries,
// outcome, peak over base and that peak over the file's size.
//
//   cmake --preset release && cmake --build --preset release --target import_memory_bench
//   build/release/bench/import/import_memory_bench            # every case
//   build/release/bench/import/import_memory_bench 50         # only the 50 MB cases
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "exports.hpp"
#include "zelk/import/import.hpp"

namespace {

namespace fs = std::filesystem;
using zelk::import::Format;

using namespace import_bench;


// In the child: the peak above the base, in bytes, the entry count and the
// outcome, written to `fd`.
void measure(const fs::path& file, int fd) {
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const std::uint64_t base = status_kib("VmRSS:");
  auto batch = zelk::import::parse_path(file);
  const std::uint64_t peak = status_kib("VmHWM:");
  char line[512];
  if (batch) {
    std::snprintf(line, sizeof line, "%llu %zu ok", static_cast<unsigned long long>((peak - base) * 1024),
                  batch->items.size() + batch->skipped.size());
  } else {
    std::snprintf(line, sizeof line, "%llu 0 refused: %s", static_cast<unsigned long long>((peak - base) * 1024),
                  batch.error().message().c_str());
  }
  (void)!::write(fd, line, std::strlen(line));
}

std::string self_path;

void run_memory(const Case& c, const fs::path& dir) {
  const fs::path file = dir / c.name;
  std::uint64_t size = 0;
  {
    const std::string bytes = c.make(c.target);
    size = bytes.size();
    std::ofstream(file, std::ios::binary) << bytes;
  }
  int fds[2];
  if (::pipe(fds) != 0) return;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A fresh program, so that no memory this one freed is counted as base.
    ::close(fds[0]);
    ::dup2(fds[1], STDOUT_FILENO);
    const std::string path = file.string();
    char measure_arg[] = "--measure";
    char* const args[] = {self_path.data(), measure_arg, const_cast<char*>(path.c_str()), nullptr};
    ::execv(self_path.c_str(), args);
    ::_exit(127);
  }
  ::close(fds[1]);
  char buf[512] = {};
  std::size_t got = 0;
  while (got < sizeof buf - 1) {
    const ssize_t n = ::read(fds[0], buf + got, sizeof buf - 1 - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  fs::remove(file);
  unsigned long long peak = 0;
  std::size_t entries = 0;
  int used = 0;
  std::sscanf(buf, "%llu %zu %n", &peak, &entries, &used);
  // A 1PUX archive is compressed: its peak is set against the document read.
  const bool archive = c.archive();
  const double ratio = static_cast<double>(peak) / static_cast<double>(archive ? c.target : size);
  const double target = c.crafted ? 6.0 : 4.0;
  std::printf("%-26s %8.1f MB %9zu entries  peak %7.1f MB  %5.2fx%s  (target <= %.0fx: %s)  %s\n", c.name.c_str(),
              static_cast<double>(size) / 1e6, entries, static_cast<double>(peak) / 1e6, ratio,
              archive ? " of the document" : "", target, ratio <= target ? "met" : "NOT met", buf + used);
  std::fflush(stdout);
}

// MB/s of parse_path (file read, detection, parse) next to parse_bytes of the
// same bytes in memory, best of three each.
void run_speed(const std::string& name, const std::string& bytes, Format format, const fs::path& dir) {
  const fs::path file = dir / name;
  std::ofstream(file, std::ios::binary) << bytes;
  using clock = std::chrono::steady_clock;
  double best_file = 1e9, best_mem = 1e9;
  const std::span<const std::uint8_t> span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  for (int i = 0; i < 3; ++i) {
    auto t0 = clock::now();
    { auto b = zelk::import::parse_path(file); }
    auto t1 = clock::now();
    { auto b = zelk::import::parse_bytes(span, format); }
    auto t2 = clock::now();
    best_file = std::min(best_file, std::chrono::duration<double>(t1 - t0).count());
    best_mem = std::min(best_mem, std::chrono::duration<double>(t2 - t1).count());
  }
  fs::remove(file);
  const double mb = static_cast<double>(bytes.size()) / 1e6;
  std::printf("%-26s %8.1f MB  file path %6.1f MB/s  in memory %6.1f MB/s  file/memory time %.2f\n", name.c_str(), mb,
              mb / best_file, mb / best_mem, best_file / best_mem);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--measure") {
    measure(argv[2], STDOUT_FILENO);
    return 0;
  }
  self_path = fs::read_symlink("/proc/self/exe").string();
  const std::string only = argc > 1 ? argv[1] : "";
  const fs::path dir = fs::temp_directory_path() / ("import-memory-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);

  const std::vector<Case> cases = import_bench::cases();
  std::printf("peak memory of parse_path over the file's size (ordinary <= 4x, crafted <= 6x)\n");
  for (const auto& c : cases) {
    if (!only.empty() && c.name.find(only) == std::string::npos) continue;
    run_memory(c, dir);
  }
  if (only.empty() || only == "speed") {
    std::printf("\nspeed of the file path next to the same bytes in memory\n");
    run_speed("bitwarden.json 100MB", bitwarden_json(100'000'000), Format::BitwardenJson, dir);
    run_speed("bitwarden.csv 100MB", bitwarden_csv(100'000'000), Format::BitwardenCsv, dir);
    run_speed("browser.csv 100MB", browser_csv(100'000'000), Format::BrowserCsv, dir);
  }
  fs::remove_all(dir);
  return 0;
}
