// orvanta-invoke NAME JSON: runs one command through the application's real
// command table and argument reader, without windows, against the daemon at
// ZELK_SOCKET. Prints the JSON result (exit 0), the error object (exit 1) or
// the plain-text rejection (exit 2).
#include <cstdio>
#include <string_view>

#include "bridge/dispatch.hpp"
#include "panic.hpp"

int main(int argc, char** argv) {
  orvanta::install_panic_evidence_hook();
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s NAME [JSON]\n", argv[0]);
    return 64;
  }
  const std::string_view args = argc == 3 ? std::string_view(argv[2]) : std::string_view("{}");
  const auto answer = orvanta::bridge::invoke_headless(argv[1], args);
  std::fwrite(answer.body.data(), 1, answer.body.size(), stdout);
  std::fputc('\n', stdout);
  switch (answer.kind) {
    case orvanta::platform::AnswerKind::ok: return 0;
    case orvanta::platform::AnswerKind::error_object: return 1;
    case orvanta::platform::AnswerKind::text: return 2;
  }
  return 2;
}
