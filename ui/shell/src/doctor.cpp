/*
 * Fetches and reads the tool's self-check, writes its rows as JSON, and builds the diagnostic
 * summary. run_tool yields raw text, parse_report turns such text into checks and rows_json writes
 * checks out again; none calls another, so the caller passes the results on. diagnostic_json
 * stands apart and works only from the inputs it is given. No state is kept between calls.
 */
#include "doctor.hpp"

#include <fmt/format.h>

#include "process.hpp"
#include "zelk/proto/json.hpp"

namespace orvanta::doctor {
namespace {

namespace json = zelk::proto::json;

// Reads `text` as one T; a reader error without a position gets the place
// where reading stopped (just past the value).
template <class T>
std::expected<T, json::Error> read_whole(std::string_view text) {
  // Syntax errors leave here unchanged; only text that parsed goes on to be matched against T's
  // fields.
  auto value = json::exact::parse_reply(text);
  if (!value) return std::unexpected(std::move(value.error()));
  auto read = zelk::proto::read_as<T>(*value, zelk::proto::ReadCtx::reply());
  if (read) return std::move(*read);
  json::Error e = std::move(read.error());
  if (!e.has_position()) {
    std::size_t end = text.size();
    // Steps back over trailing white space: for "[1]\n" the end moves from 4 to 3, just past the
    // bracket, so the error does not point at an empty last line.
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\n' || text[end - 1] == '\r' || text[end - 1] == '\t')) {
      --end;
    }
    const auto p = json::position_at(text, end);
    e.line = p.line;
    e.column = p.column;
  }
  return std::unexpected(std::move(e));
}

void indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

}  // namespace

std::expected<std::vector<HealthCheck>, std::string> parse_report(std::string_view bytes) {
  // An object whose checks do not fit is tried again as an array, so the error returned comes from
  // that second reading.
  if (auto report = read_whole<Report>(bytes)) return std::move(report->checks);
  auto rows = read_whole<std::vector<HealthCheck>>(bytes);
  if (rows) return std::move(*rows);
  return std::unexpected("could not read the health report: " + rows.error().to_string());
}

std::string rows_json(const std::vector<HealthCheck>& rows) {
  std::string out = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The comma goes only between rows, so an empty list gives "[]".
    if (i > 0) out += ',';
    json::ObjectWriter w(out);
    w.string("name", rows[i].name);
    w.string("status", rows[i].status);
    zelk::proto::write_json(w.key("detail"), rows[i].detail);
    zelk::proto::write_json(w.key("remediation"), rows[i].remediation);
    w.finish();
  }
  out += ']';
  return out;
}

std::expected<std::string, std::string> run_tool(const std::filesystem::path& tool) {
  // The report is read from its start: an overlong one keeps its head.
  process::Options options;
  options.keep = process::Options::Keep::head;
  auto out = process::run(tool, {"doctor", "--json"}, options);
  if (!out) return std::unexpected(fmt::format("running {}: {}", tool.string(), out.error().message));
  // A failing check may end the tool with a non-zero status; its report
  // still counts.
  if (out->out.empty()) {
    // Empty output is the only result of a finished run treated as failure. The tool's error text
    // may not be valid UTF-8, hence the lossy conversion.
    return std::unexpected(fmt::format("`zelk doctor` produced no output: {}", process::lossy_utf8(out->err)));
  }
  return std::move(out->out);
}

std::string diagnostic_json(const DiagnosticInputs& in) {
#if defined(__x86_64__)
  // Chosen at compile time: it names the architecture the program was built for.
  constexpr std::string_view arch = "x86_64";
#elif defined(__aarch64__)
  constexpr std::string_view arch = "aarch64";
#else
  constexpr std::string_view arch = "unknown";
#endif
  // Keys in byte order at every level.
  std::string out = "{\n";
  // The text is put together by hand, so the order of the calls below is the order of the output,
  // and a new key must be inserted at its sorted place. Each value is followed by next(), except
  // the last in an object, which is followed by close().
  auto key = [&](int level, std::string_view k) {
    indent(out, level);
    json::write_string(out, k);
    out += ": ";
  };
  // Strings must go through the JSON writer, which quotes and escapes them; a quotation mark in a
  // path would otherwise end the value early.
  auto text = [&](std::string_view v) { json::write_string(out, v); };
  auto boolean = [&](bool v) { out += v ? "true" : "false"; };
  auto next = [&] { out += ",\n"; };
  auto close = [&](int level) {
    out += '\n';
    indent(out, level);
    out += '}';
  };

  key(1, "arch"); text(arch); next();
  key(1, "biometrics"); out += "{\n";
  key(2, "available"); boolean(in.biometrics.available); next();
  key(2, "kind"); text(zelk::presence::to_string(in.biometrics.kind)); next();
  key(2, "reason");
  if (in.biometrics.reason) text(*in.biometrics.reason);
  else out += "null";
  close(1); next();
  key(1, "config"); out += "{\n";
  key(2, "idle_lock_secs"); out += std::to_string(in.config.idle_lock_secs); next();
  key(2, "screen_record_block"); boolean(in.config.screen_record_block);
  close(1); next();
  key(1, "generated_at"); text(in.generated_at); next();
  key(1, "ipc"); out += "{\n";
  key(2, "daemon_reachable"); boolean(in.ipc.daemon_reachable); next();
  key(2, "protocol_version"); out += std::to_string(in.ipc.protocol_version); next();
  key(2, "unlocked"); boolean(in.ipc.unlocked); next();
  key(2, "vault_path"); text(in.ipc.vault_path);
  close(1); next();
  key(1, "os"); text("linux"); next();
  key(1, "schema_version"); out += "1"; next();
  key(1, "ui_version"); text(in.ui_version);
  close(0);
  return out;
}

}  // namespace orvanta::doctor
