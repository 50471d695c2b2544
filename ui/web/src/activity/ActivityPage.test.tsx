import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { MemoryRouter, Route, Routes, useLocation } from "react-router-dom";
import { I18nProvider } from "../i18n";
import type { AuditEntry } from "../lib/types";
import { commandError, installShell, type Handler } from "../test/fakeShell";
import { toast } from "../widgets/toast";
import { ActivityPage } from "./ActivityPage";
import { appendPage, exportFileName, mergeFirstPage } from "./activityLog";

const entry = (n: number, extra: Partial<AuditEntry> = {}): AuditEntry => ({
  ts: `2026-01-01T00:00:${String(n % 60).padStart(2, "0")}Z`, tool: "resolve", secret_name: `S${n}`, destination: null, actor: "agent",
  outcome: "ok", peer_pid: null, peer_exe_path: null, peer_exe_sha256: null, ...extra,
});
/** A log whose newest entries come first; `head` new ones can be pushed in front. */
function log(size: number) {
  const all = Array.from({ length: size }, (_, i) => entry(size - i));
  return {
    all,
    push(n: number) {
      for (let i = 0; i < n; i += 1) all.unshift(entry(all.length + 1));
    },
    handler: (({ limit, offset }) => all.slice(Number(offset), Number(offset) + Number(limit))) as Handler,
  };
}

function Where() {
  const l = useLocation();
  return <div data-testid="where">{l.pathname + l.search}</div>;
}

function mount(handlers: Record<string, Handler>, entry0 = "/activity") {
  const shell = installShell(handlers);
  render(
    <I18nProvider>
      <MemoryRouter initialEntries={[entry0]}>
        <Routes><Route path="/activity" element={<ActivityPage />} /></Routes>
        <Where />
      </MemoryRouter>
    </I18nProvider>,
  );
  return shell;
}

const rows = () => screen.queryAllByRole("listitem").map((li) => within(li).queryByText(/^S\d+$/)?.textContent ?? "");
const toasts = () => toast.list().map((x) => `${x.kind}: ${x.message}`);

beforeEach(() => toast.reset());

describe("activity list merging", () => {
  it("cancels one loaded copy per fresh entry, keeping order", () => {
    const a = entry(1);
    const b = entry(2);
    const loaded = [a, a, b, entry(3)];
    expect(mergeFirstPage(loaded, [entry(9), a, b])).toEqual([entry(9), a, b, a, entry(3)]);
  });

  it("appends a further page without repeating entries pushed down by new arrivals", () => {
    const loaded = [entry(5), entry(4)];
    expect(appendPage(loaded, [entry(4), entry(3), entry(2)])).toEqual([entry(5), entry(4), entry(3), entry(2)]);
  });

  it("names the export file by the UTC day", () => {
    expect(exportFileName(new Date("2026-03-04T23:30:00-05:00"))).toBe("orvanta-activity-2026-03-05.csv");
  });
});

describe("Activity screen", () => {
  it("names tools, destinations and outcomes in the person's language, and unknown ones as written", async () => {
    localStorage.setItem("orvanta.language", "es");
    try {
      mount({
        audit_log: () => [
          entry(1, { tool: "unlock", secret_name: null }),
          entry(2, { tool: "restore", outcome: "denied" }),
          entry(3, { tool: "reveal", destination: { kind: "clipboard" } }),
          entry(4, { tool: "resolve", destination: { kind: "env" } }),
          entry(5, { tool: "new_tool", outcome: "odd_outcome", destination: { kind: "teleport" } }),
        ],
      });
      const li = (n: number) => within(screen.getAllByRole("listitem")[n]);
      await screen.findByText("desbloqueo");
      expect(li(0).getByText("correcto")).toBeTruthy();
      expect(li(1).getByText("restauración")).toBeTruthy();
      expect(li(1).getByText("denegado")).toBeTruthy();
      expect(li(2).getByText("→ portapapeles")).toBeTruthy();
      expect(li(3).getByText("→ entorno")).toBeTruthy();
      expect([li(4).getByText("new_tool"), li(4).getByText("odd_outcome"), li(4).getByText("→ teleport")]).toHaveLength(3);
    } finally {
      localStorage.removeItem("orvanta.language");
    }
  });

  it("shows the skeleton, then the empty card; a failed load keeps the list and shows the error", async () => {
    let fail = false;
    const shell = mount({ audit_log: () => { if (fail) throw commandError("locked", "daemon", "vault is locked"); return []; } });
    expect(document.querySelector(".skeleton")).toBeTruthy();
    expect(await screen.findByText("No audit activity yet.")).toBeTruthy();
    shell.handlers.audit_log = () => [entry(1)];
    fireEvent.click(screen.getByRole("button", { name: /Refresh/ }));
    await screen.findByText("S1");
    fail = true;
    shell.handlers.audit_log = () => { throw commandError("locked", "daemon", "vault is locked"); };
    fireEvent.click(screen.getByRole("button", { name: /Refresh/ }));
    expect(await screen.findByText("The vault is locked. Unlock it, then try again.")).toBeTruthy();
    expect(screen.getByText("S1")).toBeTruthy();
  });

  it("loads further pages without repeats after new entries arrive, and stops at a short page", async () => {
    const l = log(230);
    const shell = mount({ audit_log: l.handler });
    await screen.findByText("S230");
    l.push(3);
    fireEvent.click(screen.getByRole("button", { name: "Load more" }));
    // The page read at offset 100 now starts with three entries already shown.
    await waitFor(() => expect(rows().at(-1)).toBe("S34"));
    expect(new Set(rows()).size).toBe(rows().length);
    fireEvent.click(screen.getByRole("button", { name: "Load more" }));
    await waitFor(() => expect(rows().at(-1)).toBe("S1"));
    expect(screen.queryByRole("button", { name: "Load more" })).toBeNull();
    // A refresh now merges the newest page in front; nothing is lost or doubled.
    fireEvent.click(screen.getByRole("button", { name: /Refresh/ }));
    await waitFor(() => expect(rows().length).toBe(233));
    expect(new Set(rows()).size).toBe(233);
    expect(shell.callsOf("audit_log").map((a) => a.offset).filter((o) => o !== 0)).toEqual([100, 200]);
    expect(screen.queryByRole("button", { name: "Load more" })).toBeNull();
  });

  it("says it is loading while a further page is on its way", async () => {
    const l = log(150);
    const shell = mount({ audit_log: l.handler });
    await screen.findByText("S150");
    let finish: (v: unknown) => void = () => {};
    shell.handlers.audit_log = ({ offset }) => (Number(offset) === 0 ? l.handler({ limit: 100, offset: 0 }) : new Promise((r) => { finish = r; }));
    fireEvent.click(screen.getByRole("button", { name: "Load more" }));
    expect((await screen.findByRole("button", { name: "Loading…" }) as HTMLButtonElement).disabled).toBe(true);
    finish(l.all.slice(100));
    await waitFor(() => expect(rows().at(-1)).toBe("S1"));
    expect(screen.queryByRole("button", { name: /Load more|Loading…/ })).toBeNull();
  });

  it("counts outcomes over every loaded entry and filters by outcome and search", async () => {
    mount({ audit_log: () => [entry(1), entry(2, { outcome: "denied", tool: "reveal" }), entry(3, { outcome: "error", destination: { kind: "clipboard" } })] });
    await screen.findByText("S1");
    const chip = (name: RegExp) => screen.getByRole("button", { name });
    expect(chip(/^All/).textContent).toBe("All 3");
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "OK" } });
    expect(rows()).toEqual(["S1"]);
    expect(chip(/^denied/).textContent).toBe("denied 1");
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "clipboard" } });
    expect(screen.getByText(/No entries match the current filter/).textContent).toBe("No entries match the current filter for \"clipboard\".");
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "" } });
    fireEvent.click(chip(/^other/));
    expect(rows()).toEqual(["S3"]);
  });

  it("starts filtered by the secret key and drops the key once the search is edited", async () => {
    mount({ audit_log: () => [entry(1), entry(12)] }, "/activity?secret=S12");
    await screen.findByText("S12");
    expect(rows()).toEqual(["S12"]);
    expect(screen.getByTestId("where").textContent).toBe("/activity?secret=S12");
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "S1" } });
    await waitFor(() => expect(screen.getByTestId("where").textContent).toBe("/activity"));
  });

  it("focuses the search with / and clears it with Escape", async () => {
    mount({ audit_log: () => [entry(1)] });
    await screen.findByText("S1");
    const search = screen.getByRole("searchbox");
    fireEvent.keyDown(window, { key: "/" });
    expect(document.activeElement).toBe(search);
    expect(fireEvent.keyDown(search, { key: "/" })).toBe(true);
    fireEvent.change(search, { target: { value: "x" } });
    fireEvent.keyDown(search, { key: "Escape" });
    expect((search as HTMLInputElement).value).toBe("");
    expect(document.activeElement).not.toBe(search);
  });

  it("shows the peer details of an entry on demand", async () => {
    mount({ audit_log: () => [entry(1, { peer_pid: 42, peer_exe_path: "/usr/bin/agent", peer_exe_sha256: "" })] });
    fireEvent.click(await screen.findByRole("button", { name: "peer ↓" }));
    expect(screen.getByText("pid: 42")).toBeTruthy();
    expect(screen.getByText("exe: /usr/bin/agent")).toBeTruthy();
    expect(screen.queryByText(/sha256:/)).toBeNull();
  });

  it("exports JSON for a .JSON path, names only the file, and reports failures", async () => {
    const shell = mount({
      audit_log: () => [entry(1)],
      "shell:dialog_save": () => "/home/me/Exports/log.JSON",
      export_audit: () => 7,
    });
    await screen.findByText("S1");
    fireEvent.click(screen.getByRole("button", { name: /Export/ }));
    await waitFor(() => expect(toasts()).toEqual(["success: Exported 7 rows to log.JSON"]));
    expect(shell.callsOf("export_audit")).toEqual([{ format: "json", dest: "/home/me/Exports/log.JSON", limit: 10000 }]);
    expect(shell.callsOf("shell:dialog_save")[0]).toMatchObject({
      title: "Export activity log",
      filters: [{ name: "CSV spreadsheet", extensions: ["csv"] }, { name: "JSON", extensions: ["json"] }],
    });

    toast.reset();
    shell.handlers["shell:dialog_save"] = () => null;
    fireEvent.click(screen.getByRole("button", { name: /Export/ }));
    await waitFor(() => expect(shell.callsOf("shell:dialog_save").length).toBe(2));
    expect(shell.callsOf("export_audit").length).toBe(1);

    shell.handlers["shell:dialog_save"] = () => "C:\\out\\a.csv";
    shell.handlers.export_audit = () => { throw commandError("io_error", "local", "writing C:\\out\\a.csv: denied"); };
    fireEvent.click(screen.getByRole("button", { name: /Export/ }));
    await waitFor(() => expect(toasts()).toEqual(["error: Export failed: Could not write the file. Check the folder exists and is writable, then try again."]));
    expect(shell.callsOf("export_audit")[1]).toMatchObject({ format: "csv" });
  });
});
