import { act, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../i18n";
import { installShell } from "../test/fakeShell";
import { DaemonHelp } from "./DaemonHelp";
import { preloadVaultStatus, preloadVaultStatusWithin } from "./earlyStatus";
import { useVaultUnlocks } from "./unlocks";
import { NOT_ANSWERING_AFTER_MS, OWN_STATUS_POLL_MS, STATUS_POLL_MS, useVaultStatus, VaultStatusProvider } from "./VaultStatusProvider";

const unlocked = { protocol_version: 3, vault_path: "/v", unlocked: true, daemon_reachable: true, outdated_daemon: false };

function Shown() {
  const { status } = useVaultStatus();
  return <p>{status === null ? "no status" : status.daemon_reachable ? (status.unlocked ? "unlocked" : "locked") : "unreachable"}</p>;
}

describe("VaultStatusProvider's early status", () => {
  it("takes the status asked for before it mounted instead of asking again", async () => {
    const shell = installShell({ vault_status: () => unlocked });
    preloadVaultStatus();
    render(<VaultStatusProvider><Shown /></VaultStatusProvider>);
    expect(await screen.findByText("unlocked")).toBeTruthy();
    expect(shell.callsOf("vault_status")).toHaveLength(1);
  });

  it("asks again itself when the early request failed, rather than showing the daemon as unreachable", async () => {
    let calls = 0;
    const shell = installShell({
      vault_status: () => {
        calls += 1;
        if (calls === 1) throw new Error("the bridge is not ready");
        return unlocked;
      },
    });
    preloadVaultStatus();
    render(<VaultStatusProvider><Shown /></VaultStatusProvider>);
    expect(await screen.findByText("unlocked")).toBeTruthy();
    await waitFor(() => expect(shell.callsOf("vault_status")).toHaveLength(2));
    expect(screen.queryByText("unreachable")).toBeNull();
  });
});

describe("preloadVaultStatusWithin", () => {
  it("settles as soon as the status is in, and the provider then starts with it", async () => {
    installShell({ vault_status: () => unlocked });
    await preloadVaultStatusWithin(60_000);
    render(<VaultStatusProvider><Shown /></VaultStatusProvider>);
    // No "no status" frame: the first render already has the answer.
    expect(screen.getByText("unlocked")).toBeTruthy();
  });

  it("settles after the wait when the status does not come, and the answer still reaches the provider", async () => {
    let answer: (v: unknown) => void = () => {};
    vi.useFakeTimers();
    try {
      installShell({ vault_status: () => new Promise((r) => (answer = r)) });
      let settled = false;
      void preloadVaultStatusWithin(150).then(() => (settled = true));
      await vi.advanceTimersByTimeAsync(149);
      expect(settled).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(settled).toBe(true);
      render(<VaultStatusProvider><Shown /></VaultStatusProvider>);
      expect(screen.getByText("no status")).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
    answer(unlocked);
    expect(await screen.findByText("unlocked")).toBeTruthy();
  });
});

describe("the page entry's early status request", () => {
  it("is sent when the module is loaded, before any provider mounts, and is the one the provider uses", async () => {
    const shell = installShell({ vault_status: () => unlocked });
    vi.resetModules();
    await import("./askStatusEarly");
    const { VaultStatusProvider: Provider, useVaultStatus: use } = await import("./VaultStatusProvider");
    function ShownHere() {
      const { status } = use();
      return <p>{status?.unlocked ? "unlocked" : "no status"}</p>;
    }
    await waitFor(() => expect(shell.callsOf("vault_status")).toHaveLength(1));
    render(<Provider><ShownHere /></Provider>);
    // The first render already shows the early answer.
    expect(screen.getByText("unlocked")).toBeTruthy();
  });
});

describe("a daemon that accepts and never answers", () => {
  it("costs one status call, shows the daemon as not answering at the page's next read, and recovers on the answer", async () => {
    vi.useFakeTimers();
    // On a whole minute, where the polls' grid starts.
    vi.setSystemTime(Date.UTC(2026, 0, 1));
    try {
      let answer: (v: unknown) => void = () => {};
      let hang = false;
      const shell = installShell({
        vault_status: () => (hang ? new Promise((r) => (answer = r)) : unlocked),
      });
      render(<I18nProvider><VaultStatusProvider><Shown /><DaemonHelp /></VaultStatusProvider></I18nProvider>);
      await act(async () => vi.advanceTimersByTimeAsync(0));
      expect(screen.getByText("unlocked")).toBeTruthy();
      hang = true;
      await act(async () => vi.advanceTimersByTimeAsync(STATUS_POLL_MS));
      const calls = shell.callsOf("vault_status").length;
      await act(async () => vi.advanceTimersByTimeAsync(NOT_ANSWERING_AFTER_MS - 1000));
      expect(screen.getByText("unlocked")).toBeTruthy();
      // The next read finds the call still waiting: not answering.
      await act(async () => vi.advanceTimersByTimeAsync(STATUS_POLL_MS));
      expect(screen.getByText("unreachable")).toBeTruthy();
      // Running but silent: not shown as a daemon that is not running.
      expect(screen.getByRole("heading", { name: "The Orvanta daemon isn't answering" })).toBeTruthy();
      expect(screen.getByText("zelk daemon restart")).toBeTruthy();
      expect(screen.queryByText("The Orvanta daemon isn't running")).toBeNull();
      await act(async () => vi.advanceTimersByTimeAsync(4 * STATUS_POLL_MS));
      expect(shell.callsOf("vault_status")).toHaveLength(calls);
      // The daemon answers again: the window recovers at once, and polls on.
      hang = false;
      await act(async () => answer(unlocked));
      expect(screen.getByText("unlocked")).toBeTruthy();
      expect(screen.queryByText("The Orvanta daemon isn't answering")).toBeNull();
      await act(async () => vi.advanceTimersByTimeAsync(STATUS_POLL_MS));
      expect(shell.callsOf("vault_status")).toHaveLength(calls + 1);
    } finally {
      vi.useRealTimers();
    }
  });
});

// The shell reads the status every two seconds and tells the page what it
// read when it changed: the page shows it without a call of its own.
describe("the status the shell tells", () => {
  function Rendered({ log }: { log: string[] }) {
    const { status, daemonAnswering, stale } = useVaultStatus();
    log.push(`${status === null ? "none" : status.daemon_reachable ? (status.unlocked ? "unlocked" : "locked") : "unreachable"}`
      + `${daemonAnswering ? "" : "/silent"}${stale ? "/stale" : ""}`);
    return null;
  }

  it("is shown as told, renders nothing when it is the same, and is left for the page's own read while hidden", async () => {
    let visibility: DocumentVisibilityState = "visible";
    const spy = vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
    vi.useFakeTimers();
    try {
      let current: object = unlocked;
      const shell = installShell({ vault_status: () => current });
      const log: string[] = [];
      render(<VaultStatusProvider><Rendered log={log} /></VaultStatusProvider>);
      await act(async () => vi.advanceTimersByTimeAsync(0));
      expect(log.at(-1)).toBe("unlocked");
      const calls = shell.callsOf("vault_status").length;

      const tell = async (payload: unknown) => act(async () => shell.emit("vault-changed", payload));
      await tell({ status: { ...unlocked, unlocked: false } });
      expect(log.at(-1)).toBe("locked");
      const renders = log.length;
      await tell({ status: { ...unlocked, unlocked: false } });
      expect(log).toHaveLength(renders);
      await tell({ status: null });
      expect(log.at(-1)).toBe("unreachable");
      await tell({ answering: false });
      expect(log.at(-1)).toBe("unreachable/silent");
      await tell({ status: unlocked });
      expect(log.at(-1)).toBe("unlocked");
      expect(shell.callsOf("vault_status")).toHaveLength(calls);

      // Hidden, the window is stale until it reads the status itself when
      // shown again; what the shell tells meanwhile changes nothing.
      visibility = "hidden";
      await act(async () => document.dispatchEvent(new Event("visibilitychange")));
      expect(log.at(-1)).toBe("unlocked/stale");
      await tell({ status: { ...unlocked, unlocked: false } });
      expect(log.at(-1)).toBe("unlocked/stale");
      current = { ...unlocked, unlocked: false };
      visibility = "visible";
      await act(async () => document.dispatchEvent(new Event("visibilitychange")));
      await act(async () => vi.advanceTimersByTimeAsync(0));
      expect(log.at(-1)).toBe("locked");
      expect(shell.callsOf("vault_status")).toHaveLength(calls + 1);
    } finally {
      vi.useRealTimers();
      spy.mockRestore();
    }
  });

  it("keeps what the shell told over the answer to a read asked for before it", async () => {
    let answer: (v: unknown) => void = () => {};
    const shell = installShell({ vault_status: () => new Promise((r) => (answer = r)) });
    const log: string[] = [];
    render(<VaultStatusProvider><Rendered log={log} /></VaultStatusProvider>);
    await waitFor(() => expect(shell.callsOf("vault_status")).toHaveLength(1));
    await act(async () => shell.emit("vault-changed", { status: { ...unlocked, unlocked: false } }));
    expect(log.at(-1)).toBe("locked");
    // Read before the vault was locked elsewhere, answered after.
    await act(async () => answer(unlocked));
    expect(log.at(-1)).toBe("locked");
  });

  it.each([
    { payload: null },
    { payload: { status: "unlocked" } },
    { payload: { status: { unlocked: "yes", daemon_reachable: true } } },
    { payload: { answering: true } },
  ])("with $payload instead of a status, reads the status itself", async ({ payload }) => {
    let current: object = unlocked;
    const shell = installShell({ vault_status: () => current });
    const log: string[] = [];
    render(<VaultStatusProvider><Rendered log={log} /></VaultStatusProvider>);
    await waitFor(() => expect(log.at(-1)).toBe("unlocked"));
    current = { ...unlocked, unlocked: false };
    await act(async () => shell.emit("vault-changed", payload));
    await waitFor(() => expect(log.at(-1)).toBe("locked"));
    expect(shell.callsOf("vault_status")).toHaveLength(2);
  });
});

describe("VaultStatusProvider's unlocks", () => {
  it("counts each change from locked to unlocked, and keeps an unchanged status without rendering", async () => {
    vi.useFakeTimers();
    try {
      const statuses = [unlocked, unlocked, { ...unlocked, unlocked: false }, unlocked, unlocked];
      let i = 0;
      installShell({ vault_status: () => ({ ...statuses[Math.min(i++, statuses.length - 1)] }) });
      const renders: string[] = [];
      function Counted() {
        const { status } = useVaultStatus();
        renders.push(`${status?.unlocked}/${useVaultUnlocks()}`);
        return null;
      }
      render(<VaultStatusProvider><Counted /></VaultStatusProvider>);
      // One poll per act, so that each answer renders on its own.
      for (let poll = 0; poll < 5; poll += 1) await act(async () => vi.advanceTimersByTimeAsync(poll === 0 ? 0 : STATUS_POLL_MS));
      // Unlocked from the start is no unlock; the same answer twice renders
      // once; an unlock renders once, with its count.
      expect(renders).toEqual(["undefined/0", "true/0", "false/0", "true/1"]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("counts an unlock made in this window at once, and not again when the status confirms it", async () => {
    vi.useFakeTimers();
    try {
      let unlockedNow = false;
      installShell({ vault_status: () => ({ ...unlocked, unlocked: unlockedNow }) });
      let seen: { unlocks: number; here: () => void } = { unlocks: -1, here: () => {} };
      function Reader() {
        seen = { unlocks: useVaultUnlocks(), here: useVaultStatus().unlockedHere };
        return null;
      }
      render(<VaultStatusProvider><Reader /></VaultStatusProvider>);
      await act(async () => vi.advanceTimersByTimeAsync(0));
      unlockedNow = true;
      act(() => seen.here());
      expect(seen.unlocks).toBe(1);
      for (let poll = 0; poll < 3; poll += 1) await act(async () => vi.advanceTimersByTimeAsync(STATUS_POLL_MS));
      expect(seen.unlocks).toBe(1);
    } finally {
      vi.useRealTimers();
    }
  });

  // The shell's own unlock form tells the page the unlock was this window's;
  // any other change (another window, the command line) is read from the status.
  it.each([
    { payload: { unlockedHere: true }, beforeStatus: 1 },
    { payload: null, beforeStatus: 0 },
  ])("after a vault-changed event with $payload, counts the unlock $beforeStatus time(s) before the status answers, once in all",
    async ({ payload, beforeStatus }) => {
      let unlockedNow = false;
      let answer: (v: unknown) => void = () => {};
      let hold = false;
      const shell = installShell({
        vault_status: () => (hold ? new Promise((r) => (answer = r)) : { ...unlocked, unlocked: unlockedNow }),
      });
      let unlocks = -1;
      function Reader() {
        unlocks = useVaultUnlocks();
        return null;
      }
      render(<VaultStatusProvider><Reader /></VaultStatusProvider>);
      await waitFor(() => expect(shell.callsOf("vault_status")).toHaveLength(1));
      await act(async () => {});
      unlockedNow = true;
      hold = true;
      await act(async () => shell.emit("vault-changed", payload));
      expect(shell.callsOf("vault_status")).toHaveLength(2);
      expect(unlocks).toBe(beforeStatus);
      await act(async () => answer({ ...unlocked, unlocked: true }));
      expect(unlocks).toBe(1);
    });
});

describe("a window that may not listen to the shell (the popover, quick access)", () => {
  it("reads the status itself often enough to show a lock made elsewhere within the shell's pace", async () => {
    vi.useFakeTimers();
    try {
      let now = unlocked;
      installShell({ vault_status: () => now });
      window.__orvanta!.listen = vi.fn(() => Promise.reject("shell:listen not allowed on window quick-access"));
      render(<VaultStatusProvider><Shown /></VaultStatusProvider>);
      await act(async () => vi.advanceTimersByTimeAsync(0));
      expect(screen.getByText("unlocked")).toBeTruthy();
      now = { ...unlocked, unlocked: false };
      await act(async () => vi.advanceTimersByTimeAsync(OWN_STATUS_POLL_MS + 1000));
      expect(screen.getByText("locked")).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });
});
