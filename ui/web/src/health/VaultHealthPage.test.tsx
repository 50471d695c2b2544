import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router-dom";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../i18n";
import { commandError, installShell, type Handler } from "../test/fakeShell";
import { toast } from "../widgets/toast";
import type { HealthFinding } from "./model";
import { HEALTH_LAST_VISIT_KEY } from "./model";
import { ScoreCard, scoreColour } from "./parts";
import { VaultHealthPage } from "./VaultHealthPage";

const extract: HealthFinding = {
  secret: "mail", detector: "identity_in_purpose", confidence: "high", detail: "`mail` keeps ...",
  fix: { fix: "extract_identity", field: "username", span: { start: 9, end: 24 }, purpose_after: "Prod", retype_to: "login" },
};
const retype: HealthFinding = {
  secret: "aws", detector: "kind_mismatch", confidence: "high", detail: "`aws` carries ...",
  fix: { fix: "retype", to: "cloud" },
};
const merge: HealthFinding = {
  secret: "DB_USER", detector: "orphan_pair", confidence: "high", detail: "`DB_USER` and ...",
  fix: { fix: "merge_into", target: "DB_PASSWORD", field: "username", field_kind: "text" },
};
const collect: HealthFinding = {
  secret: "visa", detector: "template_gap", confidence: "low", detail: "`visa` is ...",
  fix: { fix: "collect_field", field: "cardholder", field_kind: "text", label: "Cardholder" },
};
const redact: HealthFinding = {
  secret: "site", detector: "pii_in_purpose", confidence: "low", detail: "`site` already ...",
  fix: { fix: "redact_purpose", span: { start: 0, end: 15 }, purpose_after: null },
};
const allFindings = [merge, retype, extract, redact, collect];

const secret = (name: string, extra: Record<string, unknown> = {}) => ({
  name, kind: "api_key", tags: ["t"], last_used_at: new Date().toISOString(), inventory: { project: "p" }, ...extra,
});

function Where() {
  const loc = useLocation();
  return <div data-testid="where">{loc.pathname + loc.search}</div>;
}

function setup(handlers: Record<string, Handler> = {}, { path = "/health", language }: { path?: string; language?: string } = {}) {
  if (language) localStorage.setItem("orvanta.language", language);
  const shell = installShell({
    list_secrets: () => [secret("mail"), secret("aws"), secret("DB_USER"), secret("DB_PASSWORD"), secret("visa"), secret("site")],
    secret_health_scan: () => ({ checked: 6, findings: allFindings }),
    rotation_due: () => [],
    space_list: () => [],
    secret_strength_report: () => ({ checked: 0, entries: [] }),
    get_user_config: () => ({ breach_check_enabled: false }),
    breach_last: () => ({ checked_at: null, pwned: {} }),
    secret_health_apply: () => 2,
    secret_retype: () => secret("aws"),
    secret_merge_field: () => secret("DB_PASSWORD"),
    ...handlers,
  });
  render(
    <I18nProvider>
      <MemoryRouter initialEntries={[path]}>
        <Routes>
          <Route path="/health" element={<VaultHealthPage />} />
          <Route path="*" element={<Where />} />
        </Routes>
      </MemoryRouter>
    </I18nProvider>,
  );
  return shell;
}

const toasts = () => toast.list().map((t) => `${t.kind}: ${t.message}`);

function sectionById(id: string) {
  return waitFor(() => {
    const el = document.getElementById(id);
    if (!el) throw new Error(`no element ${id}`);
    return el;
  });
}

async function openRepair(label: string) {
  fireEvent.click(await screen.findByRole("button", { name: label }));
  return screen.findByRole("dialog");
}

beforeEach(() => toast.reset());

describe("Vault health screen states", () => {
  it("shows the header and placeholder rows while the first load runs", () => {
    setup({ list_secrets: () => new Promise(() => {}) });
    expect(screen.getByRole("heading", { name: "Vault health" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Refresh" }).hasAttribute("disabled")).toBe(true);
    expect(document.querySelectorAll(".skeleton")).toHaveLength(6);
  });

  it("shows why the first load failed, a locked vault included", async () => {
    setup({ secret_health_scan: () => { throw commandError("locked", "daemon", "vault is locked"); } });
    expect(await screen.findByText("Could not run the health check: The vault is locked. Unlock it, then try again.")).toBeTruthy();
    expect(screen.queryByLabelText(/^Health score: /)).toBeNull();
  });

  it("keeps the last data when a later load fails and when optional commands fail", async () => {
    let fail = false;
    const shell = setup({
      rotation_due: () => { if (fail) throw commandError("internal", "daemon", "boom"); return []; },
      space_list: () => { throw "command space_list not found"; },
      secret_strength_report: () => { throw commandError("internal"); },
    });
    expect(await screen.findByLabelText("Health score: 89 out of 100")).toBeTruthy();
    expect(screen.getAllByText(/did not return a strength report/)).toHaveLength(2);
    fail = true;
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    expect(await screen.findByText("Could not run the health check: The daemon hit an internal error. Try again; if it keeps happening, check “zelk daemon logs”.")).toBeTruthy();
    expect(screen.getByLabelText("Health score: 89 out of 100")).toBeTruthy();
    expect(shell.callsOf("rotation_due")[0]).toEqual({ withinDays: 14 });
  });

  it("shows an empty vault as all clear with a full score", async () => {
    setup({ list_secrets: () => [], secret_health_scan: () => ({ checked: 0, findings: [] }) });
    expect(await screen.findByLabelText("Health score: 100 out of 100")).toBeTruthy();
    expect(screen.getByText("0 secrets checked · First visit — next time this line tells you what changed.")).toBeTruthy();
    expect(screen.getAllByText("Nothing here needs attention.").length).toBeGreaterThanOrEqual(9);
    const breaches = document.getElementById("health-breaches")!;
    expect(within(breaches).getByText(/Breach checking is off/)).toBeTruthy();
    expect(within(breaches).getByRole("link", { name: "Open Security settings" }).getAttribute("href")).toBe("/settings#security");
  });

  it("draws the sections in order with groups in display order", async () => {
    setup();
    await screen.findByLabelText(/^Health score: /);
    const ids = [...document.querySelectorAll("section[id^=health-]")].map((s) => s.id.replace("health-", ""));
    expect(ids).toEqual(["findings", "breaches", "rotation", "weak", "reused", "expiring", "production", "twofa", "unused", "orphans", "untagged"]);
    const groups = [...document.querySelectorAll("[data-detector]")].map((g) => g.getAttribute("data-detector"));
    expect(groups).toEqual(["identity_in_purpose", "orphan_pair", "kind_mismatch", "pii_in_purpose", "template_gap"]);
    const findings = document.getElementById("health-findings")!;
    expect(within(findings).getAllByText("Certain")).toHaveLength(3);
    expect(within(findings).getAllByText("Review")).toHaveLength(2);
    for (const label of ["Move to field", "Merge into DB_PASSWORD", "Retype as Cloud credentials", "Remove from purpose", "Add cardholder"]) {
      expect(within(findings).getByRole("button", { name: label })).toBeTruthy();
    }
  });

  it("shows eight rows, then a button for the rest", async () => {
    const names = Array.from({ length: 11 }, (_, i) => `bare-${String(i).padStart(2, "0")}`);
    setup({ list_secrets: () => names.map((n) => secret(n, { tags: [] })), secret_health_scan: () => ({ checked: 11, findings: [] }) });
    const untagged = await sectionById("health-untagged");
    await within(untagged).findByText("bare-00");
    expect(within(untagged).getAllByRole("listitem")).toHaveLength(8);
    fireEvent.click(within(untagged).getByRole("button", { name: "+3 more" }));
    expect(within(untagged).getAllByRole("listitem")).toHaveLength(11);
    expect(within(untagged).getAllByRole("link", { name: "Review" })[0].getAttribute("href")).toBe("/secrets/bare-00");
  });

  it("speaks Spanish", async () => {
    setup({}, { language: "es" });
    expect(await screen.findByRole("heading", { name: "Salud de la bóveda" })).toBeTruthy();
    expect(await screen.findByRole("button", { name: "Mover a un campo" })).toBeTruthy();
  });
});

describe("Vault health repairs", () => {
  it("sends an identity repair to the apply command with the finding as received", async () => {
    const shell = setup();
    const dialog = await openRepair("Move to field");
    expect(within(dialog).getByText("The email in the purpose of mail becomes its “username” field, and the purpose is rewritten. It is then retyped as Login.")).toBeTruthy();
    // The purpose is the vault's text, set apart from the sentence around it.
    expect(within(dialog).getByText("Purpose afterwards: “\u2068Prod\u2069”")).toBeTruthy();
    expect(document.activeElement).toBe(within(dialog).getByRole("button", { name: "Apply" }));
    const listsBefore = shell.callsOf("list_secrets").length;
    fireEvent.click(within(dialog).getByRole("button", { name: "Apply" }));
    await waitFor(() => expect(shell.callsOf("list_secrets").length).toBe(listsBefore + 1));
    expect(shell.callsOf("secret_health_apply")).toEqual([{ finding: extract }]);
    expect(toasts()).toEqual(["success: Repaired mail"]);
  });

  it("checks a retype and a merge against a fresh scan, then sends the secret command", async () => {
    const shell = setup();
    let dialog = await openRepair("Retype as Cloud credentials");
    expect(within(dialog).getByText("aws is retyped as Cloud credentials. Its value and fields are untouched.")).toBeTruthy();
    const scans = shell.callsOf("secret_health_scan").length;
    fireEvent.click(within(dialog).getByRole("button", { name: "Apply" }));
    await waitFor(() => expect(shell.callsOf("secret_retype")).toEqual([{ name: "aws", kind: "cloud" }]));
    expect(shell.callsOf("secret_health_scan").length).toBeGreaterThan(scans);
    expect(shell.callsOf("secret_health_apply")).toEqual([]);

    dialog = await openRepair("Merge into DB_PASSWORD");
    fireEvent.click(within(dialog).getByRole("button", { name: "Apply" }));
    await waitFor(() => expect(shell.callsOf("secret_merge_field")).toEqual([
      { source: "DB_USER", sourceField: null, target: "DB_PASSWORD", field: "username", kind: "text", label: null, consume: false },
    ]));
  });

  it("refuses a retype the fresh scan no longer gives, and sends nothing", async () => {
    let scans = 0;
    const shell = setup({ secret_health_scan: () => (++scans === 1 ? { checked: 6, findings: allFindings } : { checked: 6, findings: [extract] }) });
    const dialog = await openRepair("Retype as Cloud credentials");
    fireEvent.click(within(dialog).getByRole("button", { name: "Apply" }));
    await waitFor(() => expect(toasts()).toEqual(["error: The vault changed since the scan. Refreshed — review and try again."]));
    expect(shell.callsOf("secret_retype")).toEqual([]);
  });

  it("reports a stale finding and any other failure as toasts, and reloads", async () => {
    const answers = [commandError("stale_finding", "local", "x"), commandError("forbidden", "daemon", "policy says no")];
    const shell = setup({ secret_health_apply: () => { throw answers.shift(); } });
    for (const expected of ["error: The vault changed since the scan. Refreshed — review and try again.", "error: The vault does not allow this from the app. Use the “zelk” command instead."]) {
      toast.reset();
      const lists = shell.callsOf("list_secrets").length;
      fireEvent.click(within(await openRepair("Remove from purpose")).getByRole("button", { name: "Apply" }));
      await waitFor(() => expect(toasts()).toEqual([expected]));
      await waitFor(() => expect(shell.callsOf("list_secrets").length).toBe(lists + 1));
    }
  });

  it("opens the secret page for a missing field without a dialog", async () => {
    const shell = setup();
    fireEvent.click(await screen.findByRole("button", { name: "Add cardholder" }));
    expect((await screen.findByTestId("where")).textContent).toBe("/secrets/visa?addField=cardholder");
    expect(shell.calls.filter((c) => c.cmd.startsWith("secret_") && c.cmd !== "secret_health_scan" && c.cmd !== "secret_strength_report")).toEqual([]);
  });

  it("cancels with the cancel button or Escape, and disables every fix while one runs", async () => {
    let finish: (v: number) => void = () => {};
    const shell = setup({ secret_health_apply: () => new Promise<number>((r) => { finish = r; }) });
    fireEvent.click(within(await openRepair("Move to field")).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    const dialog = await openRepair("Move to field");
    fireEvent(dialog, new Event("cancel", { cancelable: true }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(shell.callsOf("secret_health_apply")).toEqual([]);

    fireEvent.click(within(await openRepair("Move to field")).getByRole("button", { name: "Apply" }));
    const findings = document.getElementById("health-findings")!;
    await waitFor(() => {
      for (const b of within(findings).getAllByRole("button")) if (b.textContent !== "+") expect(b.hasAttribute("disabled")).toBe(true);
    });
    expect(within(findings).getByRole("button", { name: "Move to field" }).getAttribute("aria-busy")).toBe("true");
    await act(async () => finish(2));
    await waitFor(() => expect(within(findings).getByRole("button", { name: "Move to field" }).hasAttribute("disabled")).toBe(false));
  });
});

describe("Vault health lists", () => {
  it("runs a breach check and lists breached secrets", async () => {
    let snapshot = { checked_at: null as string | null, pwned: {} as Record<string, number> };
    const shell = setup({
      get_user_config: () => ({ breach_check_enabled: true }),
      breach_last: () => snapshot,
      breach_check: () => {
        snapshot = { checked_at: new Date().toISOString(), pwned: { mail: 1, site: 4200 } };
        return { results: [{}, {}, {}], failed: 2, checked_at: snapshot.checked_at };
      },
    });
    const section = await sectionById("health-breaches");
    expect(await within(section).findByText("Not checked yet since the app started.")).toBeTruthy();
    fireEvent.click(within(section).getByRole("button", { name: "Run check" }));
    expect(await within(section).findByText("seen 4,200 times")).toBeTruthy();
    expect(within(section).getByText("seen once")).toBeTruthy();
    expect(within(section).getByText("2 passwords could not be checked — try again later.")).toBeTruthy();
    expect(shell.callsOf("breach_check")).toEqual([{ names: null }]);
    expect(toasts()).toEqual(["success: Checked 3 passwords."]);
    const rows = within(section).getAllByRole("listitem").map((li) => li.textContent);
    expect(rows[0]).toContain("site");
  });

  it("ignores breach counts while checks are off, and says so when a check is refused", async () => {
    setup({
      get_user_config: () => ({ breach_check_enabled: false }),
      breach_last: () => ({ checked_at: new Date().toISOString(), pwned: { mail: 9 } }),
    });
    const section = await sectionById("health-breaches");
    expect(await within(section).findByText(/Breach checking is off/)).toBeTruthy();
    expect(within(section).queryByText("mail")).toBeNull();
  });

  it("tells a disabled breach check apart from other failures", async () => {
    setup({ get_user_config: () => ({ breach_check_enabled: true }), breach_check: () => { throw commandError("breach_check_disabled", "daemon", "off"); } });
    fireEvent.click(await screen.findByRole("button", { name: "Run check" }));
    await waitFor(() => expect(toasts()).toEqual(["error: Breach checking is off — turn it on in Settings → Security."]));
  });

  it("shows rotation, weak, reused and expiring rows with their notes", async () => {
    const day = 86_400_000;
    setup({
      list_secrets: () => [secret("cert", { expires_at: new Date(Date.now() - 3 * day - 60_000).toISOString() })],
      secret_health_scan: () => ({ checked: 1, findings: [] }),
      rotation_due: () => [
        secret("late", { rotation: { interval_days: 30, days_remaining: -4 } }),
        secret("now", { rotation: { interval_days: 30, days_remaining: 0 } }),
        secret("soon", { rotation: { interval_days: 30, days_remaining: 6 } }),
      ],
      secret_strength_report: () => ({
        checked: 3,
        entries: [
          { name: "wifi", field: null, bucket: "weak", entropy_bits: 20, reuse_group: "g", length: 7 },
          { name: "router", field: "admin", bucket: "weak", entropy_bits: 28, reuse_group: "g", length: 8 },
        ],
      }),
    });
    const rotation = await sectionById("health-rotation");
    await within(rotation).findByText("late");
    expect(within(rotation).getByText("4 d overdue")).toBeTruthy();
    expect(within(rotation).getByText("due today")).toBeTruthy();
    expect(within(rotation).getByText("in 6 d")).toBeTruthy();
    expect(rotation.querySelector("[data-tone]")!.getAttribute("data-tone")).toBe("bad");
    const weak = document.getElementById("health-weak")!;
    expect(within(weak).getByText("20 bits · 7 chars")).toBeTruthy();
    expect(within(weak).getByText("· admin field")).toBeTruthy();
    const reused = document.getElementById("health-reused")!;
    expect(within(reused).getByText("Shared by 2 items")).toBeTruthy();
    expect(within(reused).queryByText(/bits/)).toBeNull();
    const expiring = document.getElementById("health-expiring")!;
    expect(within(expiring).getByText("expired 3d ago")).toBeTruthy();
    expect(expiring.querySelector("[data-tone]")!.getAttribute("data-tone")).toBe("bad");
  });

  it("compares with the last visit and scrolls to the section in the hash", async () => {
    const scroll = vi.fn();
    Element.prototype.scrollIntoView = scroll;
    setup({}, { path: "/health#rotation" });
    await screen.findByLabelText(/^Health score: /);
    await waitFor(() => expect(scroll).toHaveBeenCalledTimes(1));
    expect((scroll.mock.contexts[0] as Element).id).toBe("health-rotation");
    expect(JSON.parse(localStorage.getItem(HEALTH_LAST_VISIT_KEY)!).score).toBe(89);

    const stored = JSON.parse(localStorage.getItem(HEALTH_LAST_VISIT_KEY)!);
    localStorage.setItem(HEALTH_LAST_VISIT_KEY, JSON.stringify({ ...stored, score: 70, counts: { ...stored.counts, lowFindings: 3 } }));
    document.body.innerHTML = "";
    setup();
    expect(await screen.findByText(/Since your last visit \(.*\): score up 19 to 89, 1 issue resolved, 0 new\./)).toBeTruthy();
  });
});

describe("score colour", () => {
  it("is good from 80, warn from 50, bad below", () => {
    expect([100, 80, 79, 50, 49, 0].map(scoreColour)).toEqual(["good", "good", "warn", "warn", "bad", "bad"]);
    render(<I18nProvider><ScoreCard score={79} checked={1} visitLine="x" /></I18nProvider>);
    expect(screen.getByLabelText("Health score: 79 out of 100").className).toContain("text-warn");
  });
});
