// What every polled screen does between changes and when the vault becomes
// unlocked: a poll that reads what is on screen commits nothing (no render, so
// no repaint), a change made elsewhere still shows, and a read made while the
// vault was locked is made again as soon as it is unlocked.
import { act, cleanup, render, screen } from "@testing-library/react";
import { Profiler, type ReactNode } from "react";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ActivityPage } from "../activity/ActivityPage";
import { VaultHealthPage } from "../health/VaultHealthPage";
import { I18nProvider } from "../i18n";
import { StatusPage } from "../screens/StatusPage";
import { commandError, installShell, lockedStatus, unlockedStatus, type FakeShell } from "../test/fakeShell";
import { SecretsPage } from "../workspace/SecretsPage";
import { VaultStatusProvider } from "./VaultStatusProvider";

const secret = (name: string) => ({ name, kind: "api_key", tags: ["t"], purpose: `Purpose of ${name}`, last_used_at: "2020-01-02T03:04:05Z" });
const entry = (name: string) => ({ ts: "2020-01-02T03:04:05Z", tool: "cli", secret_name: name, actor: "me", outcome: "ok" });

interface Vault {
  unlocked: boolean;
  names: string[];
}

function shellFor(vault: Vault): FakeShell {
  const whileUnlocked = <T,>(answer: () => T) => () => {
    if (!vault.unlocked) throw commandError("locked", "daemon", "vault is locked");
    return answer();
  };
  // Every answer is a fresh copy, as the bridge hands the page.
  return installShell({
    vault_status: () => (vault.unlocked ? { ...unlockedStatus } : { ...lockedStatus }),
    list_secrets: whileUnlocked(() => vault.names.map(secret)),
    pending_approvals: whileUnlocked(() => []),
    audit_log: whileUnlocked(() => vault.names.map(entry)),
    sync_status: whileUnlocked(() => ({ paired: false })),
    check_for_update: () => ({ checked: false }),
    space_list: whileUnlocked(() => []),
    project_list: whileUnlocked(() => []),
    pending_reveal_requests: whileUnlocked(() => []),
    secret_health_scan: whileUnlocked(() => ({ checked: vault.names.length, findings: [] })),
    rotation_due: whileUnlocked(() => []),
    secret_strength_report: whileUnlocked(() => ({ checked: 0, entries: [] })),
    get_user_config: () => ({ breach_check_enabled: false }),
    breach_last: () => ({ checked_at: null, pwned: {} }),
  });
}

// Each screen, where it lives, and what it shows once it has read the vault
// holding the given names.
const screens: { name: string; path: string; element: ReactNode; shows: (names: string[]) => string }[] = [
  { name: "Status", path: "/", element: <StatusPage />, shows: (names) => `${names.length}` },
  { name: "secrets workspace", path: "/secrets", element: <SecretsPage />, shows: (names) => names[names.length - 1] },
  { name: "vault health", path: "/health", element: <VaultHealthPage />, shows: (names) => `${names.length} secrets checked` },
  { name: "Activity", path: "/activity", element: <ActivityPage />, shows: (names) => names[names.length - 1] },
];

function mount(path: string, element: ReactNode) {
  const commits = { count: 0 };
  render(
    <I18nProvider>
      <MemoryRouter initialEntries={[path]}>
        <VaultStatusProvider>
          <div id="app-header-search-slot" />
          <div id="app-sidebar-secrets-slot" />
          <Profiler id="screen" onRender={() => (commits.count += 1)}>
            <Routes>
              <Route path={path} element={element} />
            </Routes>
          </Profiler>
        </VaultStatusProvider>
      </MemoryRouter>
    </I18nProvider>,
  );
  return commits;
}

// A second at a time: each act renders what its second changed on its own.
async function settle(ms: number) {
  for (let done = 0; done < ms; done += 1000) await act(async () => vi.advanceTimersByTimeAsync(Math.min(1000, ms - done)));
}
const shown = (text: string) => screen.queryAllByText(text, { exact: false }).length > 0;

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe.each(screens)("the $name screen's polls", ({ path, element, shows }) => {
  it("render nothing while the vault stays as shown, and show a change made elsewhere", async () => {
    const vault: Vault = { unlocked: true, names: ["ALPHA_KEY", "BRAVO_KEY"] };
    const shell = shellFor(vault);
    const commits = mount(path, element);
    await settle(1_000);
    expect(shown(shows(vault.names))).toBe(true);

    await settle(60_000);
    const before = commits.count;
    if (process.env.DBG) console.log("first window", before);
    const calls = shell.calls.length;
    await settle(60_000);
    expect(shell.calls.length).toBeGreaterThan(calls);
    expect(commits.count).toBe(before);

    vault.names = ["ALPHA_KEY", "BRAVO_KEY", "CHARLIE_KEY"];
    await settle(31_000);
    expect(shown(shows(vault.names))).toBe(true);
  });

  it("ask for nothing but the status while the vault is locked", async () => {
    const vault: Vault = { unlocked: false, names: ["ALPHA_KEY"] };
    const shell = shellFor(vault);
    shell.watchStatus();
    mount(path, element);
    await settle(60_000);
    // What the screen may ask whatever the vault's state: the update check.
    const asked = shell.calls.map((c) => c.cmd).filter((cmd) => cmd !== "vault_status" && cmd !== "check_for_update");
    expect(asked).toEqual([]);
  });

  it("read the vault again as soon as it is unlocked", async () => {
    const vault: Vault = { unlocked: false, names: ["ALPHA_KEY", "BRAVO_KEY"] };
    const shell = shellFor(vault);
    shell.watchStatus();
    shell.watchRequests();
    mount(path, element);
    await settle(1_000);
    expect(shown(shows(vault.names))).toBe(false);

    // Unlocked elsewhere (another window, the command line): the shell's next
    // status read tells the page, and the screen reads at once (or hears at
    // once what the shell read for it) rather than at its own interval (up
    // to 30 s on the health screen).
    vault.unlocked = true;
    await settle(2_500);
    expect(shown(shows(vault.names))).toBe(true);
  });
});

describe("the secrets workspace's stored spaces and projects", () => {
  it("are read with the first list and then only when a poll brings a changed list", async () => {
    const vault: Vault = { unlocked: true, names: ["ALPHA_KEY", "BRAVO_KEY"] };
    const shell = shellFor(vault);
    mount("/secrets", <SecretsPage />);
    await settle(1_000);
    const count = (cmd: string) => shell.callsOf(cmd).length;
    const first = { spaces: count("space_list"), projects: count("project_list") };
    expect(first.spaces).toBeGreaterThan(0);
    expect(first.projects).toBeGreaterThan(0);
    const lists = count("list_secrets");

    await settle(60_000);
    expect(count("list_secrets")).toBeGreaterThan(lists + 4);
    expect(count("space_list")).toBe(first.spaces);
    expect(count("project_list")).toBe(first.projects);

    vault.names = [...vault.names, "CHARLIE_KEY"];
    await settle(11_000);
    expect(count("space_list")).toBe(first.spaces + 1);
    expect(count("project_list")).toBe(first.projects + 1);
  });
});

describe.each([
  { name: "Status", path: "/", element: <StatusPage /> },
  { name: "Activity", path: "/activity", element: <ActivityPage /> },
])("the $name screen's activity", ({ path, element }) => {
  it("is heard from the shell, which reads it only while the screen is there", async () => {
    const vault: Vault = { unlocked: true, names: ["ALPHA_KEY", "BRAVO_KEY"] };
    const shell = shellFor(vault);
    let logReads = 0;
    const read = shell.handlers.audit_log;
    shell.handlers.audit_log = (args) => {
      logReads += 1;
      return read(args);
    };
    shell.watchStatus();
    shell.watchRequests();
    const commits = mount(path, element);
    await settle(6_000);
    expect(shown("BRAVO_KEY")).toBe(true);

    const own = () => shell.callsOf("audit_log").length;
    const ownBefore = own();
    await settle(60_000);
    expect(own()).toBe(ownBefore);
    expect(logReads).toBeGreaterThanOrEqual(12);
    const quiet = commits.count;

    vault.names = ["CHARLIE_KEY", ...vault.names];
    await settle(5_000);
    expect(shown("CHARLIE_KEY")).toBe(true);
    expect(commits.count).toBeGreaterThan(quiet);

    // Gone from the screen: the shell reads the log no more.
    cleanup();
    await settle(1_000);
    const readsGone = logReads;
    await settle(30_000);
    expect(logReads).toBe(readsGone);
  });
});

describe("the Status screen's counts and sync state", () => {
  it("are heard from the shell, which reads them only while the screen is there", async () => {
    const vault: Vault = { unlocked: true, names: ["ALPHA_KEY", "BRAVO_KEY"] };
    const shell = shellFor(vault);
    const reads = { list_secrets: 0, sync_status: 0 };
    let syncFails = false;
    for (const cmd of ["list_secrets", "sync_status"] as const) {
      const read = shell.handlers[cmd];
      shell.handlers[cmd] = (args) => {
        reads[cmd] += 1;
        if (cmd === "sync_status" && syncFails) throw commandError("internal", "daemon", "sync is down");
        return read(args);
      };
    }
    shell.watchStatus();
    shell.watchRequests();
    mount("/", <StatusPage />);
    await settle(11_000);
    expect(shown("Not configured")).toBe(true);
    const own = () => shell.callsOf("list_secrets").length + shell.callsOf("sync_status").length;
    const ownBefore = own();

    await settle(60_000);
    expect(own()).toBe(ownBefore);
    expect(reads.list_secrets).toBeGreaterThanOrEqual(6);

    vault.names = [...vault.names, "CHARLIE_KEY"];
    syncFails = true;
    await settle(10_000);
    expect(screen.getByText("3")).toBeTruthy();
    expect(shown("Status unavailable")).toBe(true);
    syncFails = false;
    await settle(10_000);
    expect(shown("Not configured")).toBe(true);
    expect(own()).toBe(ownBefore);

    cleanup();
    await settle(1_000);
    const readsGone = { ...reads };
    await settle(30_000);
    expect(reads).toEqual(readsGone);
  });
});

describe("the Status screen's recent activity", () => {
  it("moves its times on while the entries stay, and changes nothing on screen while the times it shows stay", async () => {
    vi.setSystemTime(new Date("2026-03-02T10:00:00.000Z"));
    const vault: Vault = { unlocked: true, names: ["ALPHA_KEY"] };
    const shell = shellFor(vault);
    const at = new Date(Date.now() - 15_000).toISOString();
    shell.handlers.audit_log = () => [{ ts: at, tool: "cli", secret_name: "ALPHA_KEY", actor: "me", outcome: "ok" }];
    shell.watchStatus();
    shell.watchRequests();
    mount("/", <StatusPage />);
    const when = () => screen.getByText(/ ago$/).textContent;

    // The entry stays; the time it shows moves on with the 10 s refresh
    // (it may lag by up to one refresh), the other cards staying as they were.
    await settle(1_000);
    const first = when();
    expect(first).toMatch(/seconds ago/);
    await settle(10_000);
    expect(when()).toMatch(/seconds ago/);
    expect(when()).not.toBe(first);
    await settle(49_000);
    expect(when()).toBe("1 minute ago");
    expect(screen.getByText("ALPHA_KEY")).toBeTruthy();
    expect(screen.getByText("1")).toBeTruthy();

    // From 101 to 145 s old it reads "2 minutes ago" at every refresh: the
    // screen's document does not change, so nothing is drawn again.
    await settle(26_000);
    expect(when()).toBe("2 minutes ago");
    const changes: MutationRecord[] = [];
    const watch = new MutationObserver((records) => changes.push(...records));
    watch.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    await settle(44_000);
    watch.disconnect();
    expect(changes).toEqual([]);
    expect(when()).toBe("2 minutes ago");
  });
});
