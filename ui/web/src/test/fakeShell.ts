// A stand-in for the desktop shell's page interface: records every command
// call and answers from a table of handlers.
import { vi } from "vitest";

export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeShell {
  calls: { cmd: string; args: Record<string, unknown> }[];
  handlers: Record<string, Handler>;
  emit: (event: string, payload: unknown) => void;
  callsOf: (cmd: string) => Record<string, unknown>[];
  /**
   * Does what the real shell does for every window: reads `vault_status`
   * every two seconds (not counted among the page's calls) and emits
   * "vault-changed" with the status, or with null when the read failed,
   * whenever that changed; a status that shows an unlock starts the
   * requests' round at once (watchRequests). Stops when another fake shell
   * is installed.
   */
  watchStatus: () => void;
  /**
   * Does what the real shell does for the pages that listen to
   * "vault-requests", "vault-activity" and "vault-summary": reads
   * `pending_approvals` and `pending_reveal_requests`, and `audit_log` (its
   * newest 100) while a page listens to "vault-activity", every five
   * seconds, `list_secrets` (told as its counts) and `sync_status` (told as
   * null when it failed) while a page listens to "vault-summary", every
   * second round, and `secret_health_scan` and `rotation_due` every 30 s (at
   * once, then every sixth round; a round that first sees the vault unlocked
   * reads them all), while `vault_status` says unlocked (not counted among
   * the page's calls); emits each value only when it changed, and tells a
   * page that starts listening the values held. The values of an event no
   * page listens to any more are forgotten. Stops when another fake shell is
   * installed.
   */
  watchRequests: () => void;
  /** False: the page's listen is refused, as in a window that may not listen. */
  mayListen: boolean;
}

// The counts the shell tells of a list of secrets.
const counted = (answer: unknown) => {
  const list = (Array.isArray(answer) ? answer : (answer as { secrets?: unknown[] }).secrets ?? []) as { never_reveal?: boolean }[];
  return { count: list.length, protected: list.filter((s) => s.never_reveal === true).length };
};

// What the shell reads for the pages that listen: the member it tells, the
// command and its arguments, the event, every how many rounds, what it tells
// of the answer and, for a read told as a failure too, what it tells then.
type ToldRead = [string, string, Record<string, unknown>, string, number, ((a: unknown) => unknown)?, { failed: unknown }?];
const TOLD_READS: ToldRead[] = [
  ["approvals", "pending_approvals", {}, "vault-requests", 1],
  ["reveals", "pending_reveal_requests", {}, "vault-requests", 1],
  ["activity", "audit_log", { limit: 100, offset: 0 }, "vault-activity", 1],
  ["health", "secret_health_scan", {}, "vault-requests", 6],
  ["rotation", "rotation_due", { withinDays: 0 }, "vault-requests", 6],
  ["secrets", "list_secrets", { scope: null }, "vault-summary", 2, counted],
  ["sync", "sync_status", {}, "vault-summary", 2, undefined, { failed: null }],
];

let stopWatch: (() => void) | null = null;
let stopRequests: (() => void) | null = null;
// The requests' round, while the fake shell reads them.
let requestsRound: (() => Promise<void>) | null = null;

/** Installs the fake; an unknown command rejects with a plain text as the shell does. */
export function installShell(handlers: Record<string, Handler> = {}): FakeShell {
  stopWatch?.();
  stopWatch = null;
  stopRequests?.();
  stopRequests = null;
  requestsRound = null;
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const heldRequests = new Map<string, string>();
  const shell: FakeShell = {
    calls: [],
    handlers,
    emit(event, payload) {
      for (const cb of listeners.get(event) ?? []) cb(payload);
    },
    callsOf(cmd) {
      return shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    },
    watchStatus() {
      let told = "";
      const read = async () => {
        let payload: string;
        try {
          payload = JSON.stringify({ status: await shell.handlers.vault_status({}) });
        } catch {
          payload = JSON.stringify({ status: null });
        }
        if (payload === told) return;
        const wasUnlocked = told.includes('"unlocked":true');
        told = payload;
        shell.emit("vault-changed", JSON.parse(payload));
        if (!wasUnlocked && payload.includes('"unlocked":true')) await requestsRound?.();
      };
      const timer = setInterval(() => void read(), 2000);
      stopWatch = () => clearInterval(timer);
    },
    watchRequests() {
      let round = -1;
      let unlocked = false;
      const read = async () => {
        round += 1;
        try {
          if ((await shell.handlers.vault_status({}) as { unlocked?: boolean }).unlocked !== true) {
            heldRequests.clear();
            unlocked = false;
            return;
          }
        } catch {
          return;
        }
        if (!unlocked) round = 0;
        unlocked = true;
        for (const [key, cmd, args, event, every, tell = (a: unknown) => a, failure] of TOLD_READS) {
          if (round % every !== 0) continue;
          if (event !== "vault-requests" && !listeners.get(event)?.size) continue;
          let payload: string;
          try {
            payload = JSON.stringify({ [key]: tell(await shell.handlers[cmd](args)) });
          } catch {
            if (!failure) continue;
            payload = JSON.stringify({ [key]: failure.failed });
          }
          if (heldRequests.get(key) === payload) continue;
          heldRequests.set(key, payload);
          shell.emit(event, JSON.parse(payload));
        }
      };
      const timer = setInterval(() => void read(), 5000);
      requestsRound = read;
      stopRequests = () => {
        clearInterval(timer);
        requestsRound = null;
      };
    },
    mayListen: true,
  };
  window.__orvanta = {
    invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
      shell.calls.push({ cmd, args });
      const h = shell.handlers[cmd];
      if (!h) throw `command ${cmd} not found`;
      return await h(args);
    }),
    listen: vi.fn((event: string, cb: (p: unknown) => void) => {
      if (!shell.mayListen) return Promise.reject(`shell:listen not allowed on window popover`);
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(cb);
      for (const [key, , , told] of TOLD_READS) {
        const payload = heldRequests.get(key);
        if (told === event && payload !== undefined) setTimeout(() => cb(JSON.parse(payload)), 0);
      }
      return () => {
        listeners.get(event)!.delete(cb);
        if (event === "vault-requests" || listeners.get(event)!.size > 0) return;
        for (const [key, , , told] of TOLD_READS) if (told === event) heldRequests.delete(key);
      };
    }),
  };
  return shell;
}

export const commandError = (code: string, kind = "daemon", message = code) => ({ code, kind, message });

export const unlockedStatus = {
  protocol_version: 13, unlocked: true, vault_path: "/home/me/.zelk/vault.zelk", daemon_reachable: true, outdated_daemon: false,
};
export const lockedStatus = { ...unlockedStatus, unlocked: false };
