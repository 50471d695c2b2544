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
   * whenever that changed. Stops when another fake shell is installed.
   */
  watchStatus: () => void;
  /**
   * Does what the real shell does for the pages that listen to
   * "vault-requests": reads `pending_approvals` and `pending_reveal_requests`
   * every five seconds while `vault_status` says unlocked (not counted among
   * the page's calls), emits each list only when it changed, and tells a page
   * that starts listening the lists held. Stops when another fake shell is
   * installed.
   */
  watchRequests: () => void;
  /** False: the page's listen is refused, as in a window that may not listen. */
  mayListen: boolean;
}

let stopWatch: (() => void) | null = null;
let stopRequests: (() => void) | null = null;

/** Installs the fake; an unknown command rejects with a plain text as the shell does. */
export function installShell(handlers: Record<string, Handler> = {}): FakeShell {
  stopWatch?.();
  stopWatch = null;
  stopRequests?.();
  stopRequests = null;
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
        told = payload;
        shell.emit("vault-changed", JSON.parse(payload));
      };
      const timer = setInterval(() => void read(), 2000);
      stopWatch = () => clearInterval(timer);
    },
    watchRequests() {
      const read = async () => {
        try {
          if ((await shell.handlers.vault_status({}) as { unlocked?: boolean }).unlocked !== true) {
            heldRequests.clear();
            return;
          }
        } catch {
          return;
        }
        for (const [key, cmd] of [["approvals", "pending_approvals"], ["reveals", "pending_reveal_requests"]]) {
          let payload: string;
          try {
            payload = JSON.stringify({ [key]: await shell.handlers[cmd]({}) });
          } catch {
            continue;
          }
          if (heldRequests.get(key) === payload) continue;
          heldRequests.set(key, payload);
          shell.emit("vault-requests", JSON.parse(payload));
        }
      };
      const timer = setInterval(() => void read(), 5000);
      stopRequests = () => clearInterval(timer);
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
      if (event === "vault-requests") {
        for (const payload of heldRequests.values()) setTimeout(() => cb(JSON.parse(payload)), 0);
      }
      return () => listeners.get(event)!.delete(cb);
    }),
  };
  return shell;
}

export const commandError = (code: string, kind = "daemon", message = code) => ({ code, kind, message });

export const unlockedStatus = {
  protocol_version: 13, unlocked: true, vault_path: "/home/me/.zelk/vault.zelk", daemon_reachable: true, outdated_daemon: false,
};
export const lockedStatus = { ...unlockedStatus, unlocked: false };
