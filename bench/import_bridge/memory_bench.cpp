// Peak memory of `import_preview` and `import_commit` through the command
// bridge (as orvanta-invoke and the page run them), over the export file's
// size, for ordinary exports of every format at 50 MB and 256 MiB and for
// crafted ones. Ordinary exports should stay within 4x, crafted ones 6x.
//
// Each command runs in a fresh process of its own (this program, run again)
// against an in-process fake daemon whose lists are empty: it resets its peak
// resident size (clear_refs), reads its base, runs the command and reports
// the peak over that base. The commit is given a plan of one row per item
// (all "skip", so that no secret is sent), as the import card sends it.
//
//   build/release/bench/import_bridge/import_bridge_memory_bench        # every case
//   build/release/bench/import_bridge/import_bridge_memory_bench 50MB   # only those
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "bridge/dispatch.hpp"
#include "exports.hpp"
#include "import/import.hpp"
#include "zelk/proto/json.hpp"
#include "zelk/testing/fake_daemon.hpp"

namespace {

namespace fs = std::filesystem;
using namespace import_bench;

std::string path_arg(const fs::path& file) {
  std::string out = R"({"path":)";
  zelk::proto::json::write_string(out, file.string());
  return out;
}

// In the child: "PEAK ITEMS outcome" on standard output.
int measure(std::string_view command, const fs::path& file, std::uint64_t items) {
  zelk::testing::FakeDaemon daemon;
  daemon.set_fallback(zelk::testing::Reply::ok(R"({"kind":"list","secrets":[]})"));
  ::setenv("ZELK_SOCKET", daemon.socket_path().c_str(), 1);
  std::string args = path_arg(file);
  if (command == "import_preview") {
    args += R"(,"format":null})";
  } else {
    // What the preview would have noted of the file.
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct stat st {};
    ::stat(file.c_str(), &st);
    orvanta::import::Seen seen{st.st_dev, st.st_ino, {}};
    crypto_hash_sha256(seen.sha256.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    orvanta::import::remember(fs::canonical(file), seen);
    args += R"(,"format":)";
    args += file.extension() == ".json" ? R"("bitwarden_json")" : R"("chrome_csv")";
    args += R"(,"expectedCount":)" + std::to_string(items) + R"(,"plan":[)";
    for (std::uint64_t i = 0; i < items; ++i) {
      if (i) args += ',';
      args += R"({"index":)" + std::to_string(i) + R"(,"action":"skip"})";
    }
    args += "]}";
  }
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const std::uint64_t base = status_kib("VmRSS:");
  auto answer = orvanta::bridge::invoke_headless(command, args);
  const std::uint64_t peak = status_kib("VmHWM:");
  std::uint64_t count = 0;
  std::string outcome = "ok";
  if (answer.kind != orvanta::platform::AnswerKind::ok) {
    outcome = "refused: " + answer.body.substr(0, 160);
  } else if (command == "import_preview") {
    const std::size_t at = answer.body.rfind(R"("total":)");
    if (at != std::string::npos) count = std::strtoull(answer.body.c_str() + at + 8, nullptr, 10);
  }
  std::printf("%llu %llu %s", static_cast<unsigned long long>((peak - base) * 1024),
              static_cast<unsigned long long>(count), outcome.c_str());
  return 0;
}

std::string self_path;

struct Run {
  unsigned long long peak = 0, items = 0;
  std::string outcome;
};

Run run_child(std::string_view command, const fs::path& file, std::uint64_t items) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], STDOUT_FILENO);
    const std::string cmd(command), path = file.string(), n = std::to_string(items);
    char measure_arg[] = "--measure";
    char* const args[] = {self_path.data(), measure_arg, const_cast<char*>(cmd.c_str()), const_cast<char*>(path.c_str()),
                          const_cast<char*>(n.c_str()), nullptr};
    ::execv(self_path.c_str(), args);
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  Run r;
  int used = 0;
  if (std::sscanf(out.c_str(), "%llu %llu %n", &r.peak, &r.items, &used) >= 2) r.outcome = out.substr(used);
  else r.outcome = "failed (status " + std::to_string(status) + ")";
  return r;
}

void run_case(const Case& c, const fs::path& dir) {
  const bool pux = c.archive();
  const fs::path file = dir / (pux ? "export.1pux" : c.name.find("json") != std::string::npos ? "export.json" : "export.csv");
  std::uint64_t size = 0;
  {
    const std::string bytes = c.make(c.target);
    size = bytes.size();
    std::ofstream(file, std::ios::binary) << bytes;
  }
  const double against = static_cast<double>(pux ? c.target : size);
  const double target = c.crafted ? 6.0 : 4.0;
  const Run pv = run_child("import_preview", file, 0);
  const double r1 = static_cast<double>(pv.peak) / against;
  std::printf("%-24s %7.1f MB  preview %7.1f MB %5.2fx", c.name.c_str(), static_cast<double>(size) / 1e6,
              static_cast<double>(pv.peak) / 1e6, r1);
  if (pv.outcome == "ok" && !pux) {
    const Run cm = run_child("import_commit", file, pv.items);
    const double r2 = static_cast<double>(cm.peak) / against;
    std::printf("  commit %7.1f MB %5.2fx", static_cast<double>(cm.peak) / 1e6, r2);
    std::printf("  (target <= %.0fx: %s)%s  %llu items%s%s\n", target, std::max(r1, r2) <= target ? "met" : "NOT met",
                pux ? " of the document" : "", pv.items, cm.outcome == "ok" ? "" : "  commit ",
                cm.outcome == "ok" ? "" : cm.outcome.c_str());
  } else {
    std::printf("%s  (target <= %.0fx: %s)  %llu items  %s\n", pux ? " of the document" : "", target,
                r1 <= target ? "met" : "NOT met", pv.items, pv.outcome.c_str());
  }
  std::fflush(stdout);
  fs::remove(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--measure") {
    return measure(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10));
  }
  self_path = fs::read_symlink("/proc/self/exe").string();
  const std::string only = argc > 1 ? argv[1] : "";
  const fs::path dir = fs::temp_directory_path() / ("import-bridge-memory-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::printf("peak memory of import_preview and import_commit over the file's size (ordinary <= 4x, crafted <= 6x)\n");
  for (const auto& c : cases()) {
    if (!only.empty() && c.name.find(only) == std::string::npos) continue;
    run_case(c, dir);
  }
  fs::remove_all(dir);
  return 0;
}
