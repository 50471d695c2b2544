// Every error code a screen can be handed has a text in each language: the
// codes are read from where they are made (the daemon's wire codes, the
// shell's own refusals), so a code added there without a text fails here.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { en } from "../i18n/en";
import { es } from "../i18n/es";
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
function shellCodes(): Set<string> {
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
  const files = sources(shell).filter((p) => !p.includes("/import/") && !p.endsWith("import_commands.cpp"));
  for (const file of files) {
    const text = readFileSync(file, "utf8");
    for (const maker of makers) {
      for (const m of text.matchAll(maker)) m.slice(1).forEach((c) => c && codes.add(c));
    }
  }
  return codes;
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
