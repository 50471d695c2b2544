// Every error code a screen can be handed has a text in each language: the
// codes are read from where they are made (the daemon's wire codes, the
// shell's own refusals), so a code added there without a text fails here.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { en } from "../i18n/en";
import { es } from "../i18n/es";
import { loadLocale, translateKey } from "../i18n/messages";
import { failedText, importErrorText } from "../import/importLogic";
import { errorCodeKey } from "./errors";

const repo = join(__dirname, "../../../..");

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(cpp|hpp|inc)$/.test(name) ? [path] : [];
  });
}

/** The codes the shell makes: the first text given to each way of building a refusal. */
function shellCodes(which: "screens" | "import" = "screens"): Set<string> {
  const makers = [
    /UiIpcError::local\(\s*"([a-z_]+)"/g,
    /(?:Local|Daemon|Biometrics|Keystore)\{\s*"([a-z_]+)"/g,
    /Rejection::object\(\s*"([a-z_]+)"/g,
    /refuse\(\s*"([a-z_]+)"/g,
    /local_error\(\s*"([a-z_]+)"/g,
    /run_zelk\([^;]*?"([a-z_]+)"\)/g,
    /code\s*=[^;]*\?\s*"([a-z_]+)"\s*:\s*"([a-z_]+)"/g,
  ];
  const codes = new Set<string>();
  const shell = join(repo, "ui/shell/src");
  // The import card tells its own failures apart (it has texts of its own).
  const forImport = (p: string) => p.includes("/import/") || p.endsWith("import_commands.cpp");
  const files = sources(shell).filter((p) => forImport(p) === (which === "import"));
  // The import module names its refusals through a helper of its own.
  if (which === "import") makers.push(/\blocal\(\s*"([a-z_]+)"/g);
  for (const file of files) {
    const text = readFileSync(file, "utf8");
    for (const maker of makers) {
      for (const m of text.matchAll(maker)) m.slice(1).forEach((c) => c && codes.add(c));
    }
  }
  return codes;
}

/** The codes of the rows an import's commit reports as not stored. */
function rowCodes(): Set<string> {
  const text = readFileSync(join(repo, "ui/shell/src/bridge/import_commands.cpp"), "utf8");
  return new Set([...text.matchAll(/failed\.push_back\(\{[^;]*?"([a-z_]+)"\}\)/g)].map((m) => m[1]));
}

/** The daemon's wire error codes. */
function daemonCodes(): string[] {
  const text = readFileSync(join(repo, "libs/zelk-proto/include/zelk/proto/wire_enums.hpp"), "utf8");
  const block = /struct EnumTraits<ErrorCode>\s*\{[^}]*?names\{([^}]*)\}/.exec(text);
  expect(block).not.toBeNull();
  return [...block![1].matchAll(/"([a-z_]+)"/g)].map((m) => m[1]);
}

describe("error texts", () => {
  it("find the codes where they are made", () => {
    const shell = shellCodes();
    for (const known of ["doctor_failed", "breach_check_disabled", "wire_claude_failed", "create_rolled_back", "stale_finding", "needs_human"]) {
      expect(shell).toContain(known);
    }
    expect(daemonCodes()).toHaveLength(12);
  });

  it("give every code a screen can be handed a text of its own in English and in Spanish", () => {
    const codes = [
      ...daemonCodes(), ...shellCodes(),
      // The transport's codes, and the presence check that cannot be made here.
      "daemon_unreachable", "daemon_not_answering", "unexpected_response", "message_too_large", "reply_too_large", "presence_unavailable",
    ];
    for (const code of new Set(codes)) {
      const key = errorCodeKey(code);
      expect([code, key]).toEqual([code, `error.code.${code}`]);
      expect([code, en[key!]?.length > 0, es[key!]?.length > 0]).toEqual([code, true, true]);
      expect([code, es[key!] !== en[key!]]).toEqual([code, true]);
    }
  });
});

describe("the import card's error texts", () => {
  // The transport's codes: every daemon call can end with them.
  const transport = ["daemon_unreachable", "daemon_not_answering", "unexpected_response", "message_too_large"];

  it("find the codes where the import makes them", () => {
    expect(shellCodes("import")).toContain("import_not_previewed");
    expect(shellCodes("import")).toContain("shred_failed");
    expect(rowCodes()).toContain("bad_index");
    expect(rowCodes()).toContain("too_large");
  });

  it("tell every failure of a preview, commit or deletion, and every row not stored, in the card's words in each language", async () => {
    await loadLocale("es");
    const raw = "RAW DAEMON TEXT";
    const failures = new Set([...daemonCodes(), ...shellCodes(), ...shellCodes("import"), ...transport]);
    // A damaged file's text quotes where the reader stopped (the line of the CSV, the zip entry).
    failures.delete("import_malformed");
    for (const code of failures) {
      const e = { kind: "local", code, message: raw };
      const [english, spanish] = (["en", "es"] as const).map((l) => importErrorText(e, (k, p) => translateKey(l, k, p)));
      expect([code, english.includes(raw), spanish.includes(raw), english !== spanish]).toEqual([code, false, false, true]);
    }
    for (const code of new Set([...daemonCodes(), ...rowCodes(), ...transport])) {
      const [english, spanish] = (["en", "es"] as const).map((l) => failedText(code, (k, p) => translateKey(l, k, p)));
      const fallback = translateKey("en", "import.failed.other", { code });
      expect([code, english === fallback, english !== spanish]).toEqual([code, false, true]);
    }
  });
});
