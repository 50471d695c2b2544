// orvanta-invoke NAME [JSON]: runs one command through the application's real
// command table and argument reader, without windows, against the daemon at
// ZELK_SOCKET. Prints the JSON result (exit 0), the error object (exit 1) or
// the plain-text rejection (exit 2).
//
// orvanta-invoke (no arguments) reads commands from standard input instead,
// one "NAME JSON" per line (the JSON may be left out for `{}`; blank lines are
// skipped), runs them one after another in this one process, so that the
// application's in-memory state carries from one to the next, and prints one
// answer per line as the page receives it: {"ok":RESULT}, {"err":ERROR_OBJECT}
// or {"text":"REJECTION"}. Exit 0 once the input ends.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "bridge/dispatch.hpp"
#include "panic.hpp"
#include "zelk/proto/json.hpp"

namespace {

using orvanta::platform::Answer;
using orvanta::platform::AnswerKind;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string answer_line(const Answer& a) {
  std::string out;
  switch (a.kind) {
    case AnswerKind::ok: out.append(R"({"ok":)").append(a.body); break;
    case AnswerKind::error_object: out.append(R"({"err":)").append(a.body); break;
    case AnswerKind::text:
      out.append(R"({"text":)");
      zelk::proto::json::write_string(out, a.body);
      break;
  }
  out.push_back('}');
  return out;
}

int run_lines() {
  std::string line;
  while (std::getline(std::cin, line)) {
    const std::string_view l = trim(line);
    if (l.empty()) continue;
    const std::size_t cut = l.find_first_of(" \t");
    const std::string_view name = l.substr(0, cut);
    const std::string_view args = cut == std::string_view::npos ? std::string_view() : trim(l.substr(cut));
    const Answer answer = orvanta::bridge::invoke_headless(name, args.empty() ? std::string_view("{}") : args);
    const std::string out = answer_line(answer);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  orvanta::install_panic_evidence_hook();
  if (argc == 1) return run_lines();
  if (argc > 3) {
    std::fprintf(stderr, "usage: %s NAME [JSON]\n       %s < COMMANDS\n", argv[0], argv[0]);
    return 64;
  }
  const std::string_view args = argc == 3 ? std::string_view(argv[2]) : std::string_view("{}");
  const auto answer = orvanta::bridge::invoke_headless(argv[1], args);
  std::fwrite(answer.body.data(), 1, answer.body.size(), stdout);
  std::fputc('\n', stdout);
  switch (answer.kind) {
    case AnswerKind::ok: return 0;
    case AnswerKind::error_object: return 1;
    case AnswerKind::text: return 2;
  }
  return 2;
}
