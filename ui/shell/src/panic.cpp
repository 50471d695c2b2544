#include "panic.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "home.hpp"
#include "zelk/proto/time.hpp"

namespace orvanta {
namespace {

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}

thread_local std::string t_thread_name;

void standard_report(const PanicInfo& info) {
  const std::string name = current_thread_name();
  const char* msg = info.message ? info.message->c_str() : "Box<dyn Any>";
  std::fprintf(stderr, "thread '%s' panicked at %s:%u:%u:\n%s\n", name.c_str(), info.location.file_name(),
               static_cast<unsigned>(info.location.line()), static_cast<unsigned>(info.location.column()), msg);
  std::fflush(stderr);
}

PanicHook& current_hook() {
  static PanicHook hook = standard_report;
  return hook;
}

void terminate_handler() {
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      panic(ex.what());
    } catch (...) {
      panic_opaque();
    }
  }
  panic("terminate called without an active exception");
}

[[noreturn]] void run_hook_and_abort(const PanicInfo& info) {
  PanicHook hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = current_hook();
  }
  if (hook) hook(info);
  std::abort();
}

}  // namespace

std::string panic_log_line(std::string_view timestamp, std::string_view thread, const PanicInfo& info) {
  return fmt::format("[{}] panic on thread '{}' at {}:{}:{}: {}\n", timestamp, thread, info.location.file_name(),
                     info.location.line(), info.location.column(),
                     info.message ? std::string_view(*info.message) : std::string_view("<non-string panic payload>"));
}

void write_panic_evidence(const PanicInfo& info) {
  const std::string thread = current_thread_name();
  auto dir = product_dir();
  if (!dir) return;
  const std::string line = panic_log_line(zelk::proto::now_ts(), thread, info);
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  const std::string file = (*dir / "ui-panic.log").string();
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void install_panic_evidence_hook() {
  {
    std::lock_guard lock(hook_mutex());
    PanicHook previous = std::move(current_hook());
    current_hook() = [previous = std::move(previous)](const PanicInfo& info) {
      write_panic_evidence(info);
      if (previous) previous(info);
    };
  }
  std::set_terminate(terminate_handler);
}

PanicHook set_panic_hook(PanicHook hook) {
  std::lock_guard lock(hook_mutex());
  PanicHook old = std::move(current_hook());
  current_hook() = std::move(hook);
  return old;
}

void panic(std::string_view message, std::source_location where) {
  const std::string text(message);
  run_hook_and_abort(PanicInfo{&text, where});
}

void panic_opaque(std::source_location where) { run_hook_and_abort(PanicInfo{nullptr, where}); }

void set_thread_name(std::string_view name) {
  t_thread_name = std::string(name);
  std::string shortened(name.substr(0, 15));
  pthread_setname_np(pthread_self(), shortened.c_str());
}

std::string current_thread_name() {
  if (!t_thread_name.empty()) return t_thread_name;
  if (static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid()) return "main";
  return "<unnamed>";
}

}  // namespace orvanta
