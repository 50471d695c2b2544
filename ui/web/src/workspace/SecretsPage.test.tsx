import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import { resetFavoritesForTest } from "../favorites/favorites";
import { I18nProvider } from "../i18n";
import { commandError, installShell, unlockedStatus } from "../test/fakeShell";
import { VaultStatusProvider } from "../vault/VaultStatusProvider";
import { toast } from "../widgets/toast";
import { item, key, mount, sample } from "./harness";
import { SecretsPage } from "./SecretsPage";
import { SESSION_KEY } from "./viewState";

beforeEach(() => {
  resetFavoritesForTest();
  sessionStorage.clear();
  toast.reset();
});
afterEach(() => {
  vi.useRealTimers();
  // @ts-expect-error test-only removal
  delete window.matchMedia;
});

describe("secrets workspace states", () => {
  it("shows the skeleton while locked, the empty vault, and the filtered-out state without health hints", async () => {
    const { shell, container } = mount({ list_secrets: () => { throw commandError("locked"); } });
    await waitFor(() => expect(shell.callsOf("list_secrets").length).toBeGreaterThan(0));
    expect(container.querySelector(".skeleton")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();

    shell.handlers.list_secrets = () => [];
    fireEvent.click(screen.getByRole("button", { name: /Refresh/ }));
    expect(await screen.findByText("Your vault is empty.")).toBeTruthy();

    shell.handlers.list_secrets = () => sample;
    fireEvent.click(screen.getByRole("button", { name: /Refresh/ }));
    await screen.findByText("STRIPE_KEY", { selector: ".secret-item span" });
    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "nothing-like-this" } });
    expect(screen.getByText("No secrets match the current filters.")).toBeTruthy();
    expect(screen.queryByText("Vault health")).toBeNull();
  });

  it("disables the refresh button and says so while a reload runs", async () => {
    const { shell } = mount();
    await screen.findByText("STRIPE_KEY", { selector: ".secret-item span" });
    let finish: (v: unknown) => void = () => {};
    shell.handlers.list_secrets = () => new Promise((r) => { finish = r; });
    fireEvent.click(screen.getByRole("button", { name: /Refresh/ }));
    const busy = await screen.findByRole("button", { name: /Refreshing…/ });
    expect((busy as HTMLButtonElement).disabled).toBe(true);
    finish(sample);
    expect(await screen.findByRole("button", { name: /^Refresh$/ })).toBeTruthy();
  });

  it("keeps the list and shows the error of a failed reload", async () => {
    const { shell } = mount();
    await screen.findByText("STRIPE_KEY", { selector: ".secret-item span" });
    shell.handlers.list_secrets = () => { throw commandError("daemon_unreachable", "not_reachable", "daemon not reachable at /s: refused"); };
    fireEvent.click(screen.getByRole("button", { name: /Refresh/ }));
    expect(await screen.findByText("Can't reach the Orvanta daemon. Start it with “zelk install” or “zelkd”, then try again.")).toBeTruthy();
    expect(screen.getByText("STRIPE_KEY")).toBeTruthy();
  });

  it("drops the list shown when the vault's list grows over the reply limit", async () => {
    const { shell } = mount();
    await screen.findByText("STRIPE_KEY", { selector: ".secret-item span" });
    shell.handlers.list_secrets = () => { throw commandError("reply_too_large", "local", "frame too large: 70000000 bytes"); };
    fireEvent.click(screen.getByRole("button", { name: /Refresh/ }));
    expect((await screen.findByRole("alert")).textContent).toContain("The daemon did not send the list of your vault");
    expect(screen.queryByText("STRIPE_KEY")).toBeNull();
    expect(document.querySelector(".skeleton")).toBeNull();
    // Nor counts of a list that is not there.
    expect(document.querySelectorAll(".rail-row-count")).toHaveLength(0);
  });

  it.each<[string, ReturnType<typeof commandError>, string]>([
    ["a list over the daemon's reply limit", commandError("reply_too_large", "local", "frame too large: 70000000 bytes"), "The daemon did not send the list of your vault"],
    ["a daemon that does not answer", commandError("daemon_not_answering", "not_reachable", "no answer"), "The Orvanta daemon is running but did not answer in time"],
    ["a daemon out of reach", commandError("daemon_unreachable", "not_reachable", "daemon not reachable at /s: io: refused"), "Can't reach the Orvanta daemon"],
  ])("ends the placeholder rows when the first load fails: %s", async (_name, error, text) => {
    const { container } = mount({ list_secrets: () => { throw error; } });
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain(text);
    expect(alert.textContent).not.toContain(error.code);
    expect(container.querySelector(".skeleton")).toBeNull();
    expect(screen.queryByText("Your vault is empty.")).toBeNull();
  });

  it("drops a daemon-down error once the daemon answers again, and reads the list then", async () => {
    const { shell } = mount();
    await screen.findByText("STRIPE_KEY", { selector: ".secret-item span" });
    shell.handlers.list_secrets = () => { throw commandError("daemon_unreachable", "not_reachable", "daemon not reachable at /s: io: refused"); };
    fireEvent.click(screen.getByRole("button", { name: /Refresh/ }));
    await screen.findByText(/Can't reach the Orvanta daemon/);
    // The shell's status read finds the daemon again.
    shell.handlers.list_secrets = () => sample;
    const lists = shell.callsOf("list_secrets").length;
    await act(async () => shell.emit("vault-changed", { status: { ...unlockedStatus } }));
    await waitFor(() => expect(screen.queryByText(/Can't reach the Orvanta daemon/)).toBeNull());
    expect(shell.callsOf("list_secrets").length).toBeGreaterThan(lists);
  });

  it("draws rotation dots from 7 days down and marks protected secrets and field hints", async () => {
    mount();
    await screen.findByText("STRIPE_KEY", { selector: ".secret-item span" });
    const dots = screen.getAllByTestId("rotation-dot").map((d) => d.getAttribute("title"));
    expect(dots.sort()).toEqual(["overdue 1d", "rotate in 7d"]);
    expect(within(item("DB_PASS")).getByRole("img", { name: "Protected" })).toBeTruthy();
    expect(within(item("DB_PASS")).getByRole("img", { name: "Has a username or email" })).toBeTruthy();
    expect(within(item("STRIPE_KEY")).getByRole("img", { name: "Has a website" })).toBeTruthy();
    expect(within(item("GITHUB_TOKEN")).getByText("CI pushes")).toBeTruthy();
    expect(within(item("STRIPE_KEY")).getByText("stripe · prod")).toBeTruthy();
  });

  it("counts health hints over the chosen space and hides them under a smart view", async () => {
    mount({}, "/secrets?space=client:acme");
    await screen.findByText("STRIPE_KEY", { selector: ".secret-item span" });
    const health = screen.getByRole("region", { name: "Vault health" });
    expect(within(health).getByText("Acme", { exact: false })).toBeTruthy();
    expect(health.textContent).toContain("1 Production and unprotected");
    expect(screen.queryByText("GITHUB_TOKEN")).toBeNull();
  });

  it("counts health hints over a stored space's members as they stand after each reload", async () => {
    let members = ["DB_PASS"];
    const space = { id: "b", name: "Beta", order: 0, include: [], icon: "box", color: "neutral", anchor: { kind: "manual" } };
    mount({ space_list: () => [{ space, members }] }, "/secrets?space=space:b");
    await screen.findByText("DB_PASS", { selector: ".secret-item span" });
    const health = () => screen.getByRole("region", { name: "Vault health" }).textContent;
    expect(health()).not.toContain("Without tags");
    members = ["DB_PASS", "GITHUB_TOKEN"];
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await screen.findByText("GITHUB_TOKEN", { selector: ".secret-item span" });
    expect(health()).toContain("1 Without tags");
  });
});

describe("rows across filters", () => {
  it("shows each row's own marks, star and selection after a filter puts another secret in its place", async () => {
    mount({ list_secrets: () => sample.map((s) => (s.name === "STRIPE_KEY" ? { ...s, pinned: true } : s)) });
    await screen.findByText("STRIPE_KEY", { selector: ".secret-item span" });
    const search = screen.getByRole("searchbox");
    fireEvent.change(search, { target: { value: "pass" } });
    fireEvent.click(item("DB_PASS"));
    const db = item("DB_PASS");
    expect(db.getAttribute("aria-pressed")).toBe("true");
    expect(within(db).getByRole("img", { name: "Protected" })).toBeTruthy();
    expect(within(db).getByRole("img", { name: "Has a username or email" })).toBeTruthy();

    // The password group's first row now shows the first api key, then the second.
    fireEvent.change(search, { target: { value: "key" } });
    const old = item("OLD_KEY");
    expect(old.getAttribute("aria-pressed")).toBe("false");
    expect(within(old).queryByRole("img", { name: "Protected" })).toBeNull();
    expect(within(old).queryByRole("img", { name: "Has a username or email" })).toBeNull();
    expect(within(old).getByRole("button", { name: "Pin to favorites" })).toBeTruthy();
    const stripe = item("STRIPE_KEY");
    expect(within(stripe).getByRole("button", { name: "Unpin from favorites" })).toBeTruthy();
    expect(within(stripe).getByRole("img", { name: "Has a website" })).toBeTruthy();
    expect(screen.queryByText("DB_PASS", { selector: ".secret-item span" })).toBeNull();

    // The list comes back after a filter that matched nothing.
    fireEvent.change(search, { target: { value: "nothing-like-this" } });
    expect(screen.getByText("No secrets match the current filters.")).toBeTruthy();
    fireEvent.change(search, { target: { value: "pass" } });
    expect(item("DB_PASS").getAttribute("aria-pressed")).toBe("true");
  });
});

describe("the windowed list", () => {
  it("draws the rows on screen and a margin beyond them once measured, and the rows further down when scrolled there", async () => {
    const many = Array.from({ length: 80 }, (_, i) => ({ name: `KEY_${String(i).padStart(2, "0")}`, kind: "api_key" as const, tags: ["t"] }));
    // A scroller 400 px high; the rows are 68 px.
    const height = vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
      return this.dataset.testid === "secret-scroller" ? 400 : 0;
    });
    try {
      mount({ list_secrets: () => many });
      await screen.findByText("KEY_00", { selector: ".secret-item span" });
      const drawn = () => [...document.querySelectorAll(".secret-item")].map((e) => e.getAttribute("data-name"));
      // The screen's 400 px and 600 beyond: rows down to 1,000 px.
      expect(drawn()).toContain("KEY_14");
      expect(drawn()).not.toContain("KEY_16");
      const scroller = screen.getByTestId("secret-scroller");
      Object.defineProperty(scroller, "scrollTop", { configurable: true, value: 3000 });
      fireEvent.scroll(scroller);
      await waitFor(() => expect(drawn()).toContain("KEY_45"));
      expect(drawn()).not.toContain("KEY_00");
      expect(drawn()).not.toContain("KEY_70");
    } finally {
      height.mockRestore();
    }
  });
});

describe("secrets workspace keyboard", () => {
  it("focuses the search with /, types / inside it, and Escape empties it but keeps the active secret", async () => {
    mount({}, "/secrets?sel=STRIPE_KEY");
    await screen.findByText("STRIPE_KEY", { selector: ".secret-item span" });
    const search = screen.getByRole("searchbox");
    key("/");
    expect(document.activeElement).toBe(search);
    expect(fireEvent.keyDown(search, { key: "/" })).toBe(true);
    fireEvent.change(search, { target: { value: "str" } });
    key("Escape");
    expect((search as HTMLInputElement).value).toBe("");
    expect(document.activeElement).not.toBe(search);
    expect(screen.getByTestId("where").textContent).toBe("/secrets?sel=STRIPE_KEY");
    key("Escape");
    expect(screen.getByTestId("where").textContent).toBe("/secrets");
  });

  it("writes the filter text into the address when the typing pauses, and any other change at once with it", async () => {
    mount();
    await screen.findByText("STRIPE_KEY", { selector: ".secret-item span" });
    const where = () => screen.getByTestId("where").textContent;
    const search = screen.getByRole("searchbox");
    for (const text of ["s", "st", "str"]) fireEvent.change(search, { target: { value: text } });
    // The list follows each key; the address waits for the pause.
    expect(screen.queryByText("GITHUB_TOKEN", { selector: ".secret-item span" })).toBeNull();
    expect(where()).toBe("/secrets");
    await waitFor(() => expect(where()).toBe("/secrets?q=str"));

    fireEvent.change(search, { target: { value: "stripe" } });
    fireEvent.click(screen.getByRole("radio", { name: "No grouping" }));
    expect(where()).toBe("/secrets?group=none&q=stripe");
    fireEvent.change(search, { target: { value: "" } });
    await waitFor(() => expect(where()).toBe("/secrets?group=none"));
  });

  it("moves through visible names with the arrows, stopping at the ends, and pins with f", async () => {
    const { shell } = mount({ set_secret_pinned: () => sample[0] });
    await screen.findByText("STRIPE_KEY", { selector: ".secret-item span" });
    key("ArrowUp");
    const where = () => new URLSearchParams(screen.getByTestId("where").textContent!.split("?")[1] ?? "").get("sel");
    // Grouped by kind: api key (OLD_KEY, STRIPE_KEY), password (DB_PASS), token (GITHUB_TOKEN).
    expect(where()).toBe("GITHUB_TOKEN");
    key("ArrowDown");
    expect(where()).toBe("GITHUB_TOKEN");
    for (let i = 0; i < 4; i += 1) key("ArrowUp");
    expect(where()).toBe("OLD_KEY");
    key("f");
    await waitFor(() => expect(shell.callsOf("set_secret_pinned")).toEqual([{ name: "OLD_KEY", pinned: true }]));
  });

  it("opens the side panel for a clicked row", async () => {
    mount();
    await screen.findByText("STRIPE_KEY", { selector: ".secret-item span" });
    fireEvent.click(item("STRIPE_KEY"));
    expect(screen.getByRole("complementary", { name: "STRIPE_KEY" })).toBeTruthy();
    expect(screen.getByRole("link", { name: /View full details/ }).getAttribute("href")).toBe("#/secrets/STRIPE_KEY");
  });

  it("navigates to the secret page when the window is 899 px or narrower", async () => {
    window.matchMedia = ((q: string) => ({ matches: q === "(max-width: 899px)", addEventListener() {}, removeEventListener() {} })) as unknown as typeof window.matchMedia;
    mount();
    await screen.findByText("DB_PASS", { selector: ".secret-item span" });
    fireEvent.keyDown(item("DB_PASS"), { key: "Enter" });
    expect(screen.getByTestId("where").textContent).toBe("/secrets/DB_PASS");
  });
});

describe("reveal requests", () => {
  it("names the agent when the request does, shows and dismisses without waiting", async () => {
    const reveal = vi.fn(() => ({ value: "sk_live", clipboard_change_count: null, totp_period: null, totp_expires_at: null, otp_live_until: null }));
    const { shell } = mount({
      pending_reveal_requests: () => [
        { id: "r1", name: "STRIPE_KEY", reason: "debugging checkout", requested_at: "2026-01-01T00:00:00Z", agent: "Codex" },
        { id: "r2", name: "DB_PASS", reason: "", requested_at: "2026-01-01T00:00:00Z" },
      ],
      reveal_secret: reveal,
    });
    expect(await screen.findByText("Codex asked to show STRIPE_KEY")).toBeTruthy();
    expect(screen.getByText("An agent asked to show DB_PASS")).toBeTruthy();
    const row2 = screen.getByText("An agent asked to show DB_PASS").closest("li")!;
    fireEvent.click(within(row2).getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByText("An agent asked to show DB_PASS")).toBeNull();
    const row1 = screen.getByText("Codex asked to show STRIPE_KEY").closest("li")!;
    fireEvent.click(within(row1).getByRole("button", { name: "Show" }));
    expect(screen.queryByText("Codex asked to show STRIPE_KEY")).toBeNull();
    await waitFor(() => expect(shell.callsOf("reveal_request_dismiss")).toEqual([{ requestId: "r2" }, { requestId: "r1" }]));
    await waitFor(() => expect(reveal).toHaveBeenCalled());
    expect(screen.getByTestId("where").textContent).toContain("sel=STRIPE_KEY");
  });
});

describe("delete and add", () => {
  it("moves the active secret to the trash after confirmation and clears the panel", async () => {
    const { shell } = mount({ soft_delete_secret: () => null }, "/secrets?sel=DB_PASS");
    await screen.findByRole("complementary", { name: "DB_PASS" });
    shell.handlers.list_secrets = () => sample.filter((x) => x.name !== "DB_PASS");
    fireEvent.click(within(screen.getByRole("complementary")).getByRole("button", { name: /Move to trash/ }));
    // The dialog says where the secret can be restored.
    expect(screen.getByRole("dialog").textContent).toContain("restore it from Settings → Trash");
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Move to trash" }));
    await waitFor(() => expect(shell.callsOf("soft_delete_secret")).toEqual([{ name: "DB_PASS" }]));
    await waitFor(() => expect(screen.queryByRole("complementary")).toBeNull());
    await waitFor(() => expect(screen.getByTestId("where").textContent).toBe("/secrets"));
  });

  it("opens the add sheet from router state", async () => {
    installShell({});
    render(
      <I18nProvider>
        <MemoryRouter initialEntries={[{ pathname: "/secrets", state: { newSecret: 1 } }]}>
          <VaultStatusProvider>
            <Routes><Route path="/secrets" element={<SecretsPage />} /></Routes>
          </VaultStatusProvider>
        </MemoryRouter>
      </I18nProvider>,
    );
    expect(await screen.findByRole("dialog")).toBeTruthy();
  });
});

describe("view persistence", () => {
  it("names a kind by the catalogue's label in the facets and in the chosen filter", async () => {
    mount({ list_secrets: () => [{ name: "STRIPE_KEY", kind: "api_key", tags: [] }] });
    await screen.findByText("STRIPE_KEY", { selector: ".secret-item span" });
    fireEvent.click(screen.getByRole("button", { name: /Filters/ }));
    const chip = within(screen.getByRole("dialog", { name: "Filters" })).getByRole("button", { name: /API key/ });
    fireEvent.click(chip);
    expect(screen.getAllByRole("button", { name: /API key/ }).length).toBeGreaterThan(1);
    expect(screen.queryByText(/api_key/)).toBeNull();
  });

  it("stores facets, sort and collapsed groups in the session while unlocked", async () => {
    mount();
    await screen.findByText("STRIPE_KEY", { selector: ".secret-item span" });
    fireEvent.click(screen.getByRole("button", { name: /Ascending/ }));
    await waitFor(() => expect(JSON.parse(sessionStorage.getItem(SESSION_KEY) ?? "{}").sort).toEqual({ col: "name", dir: "desc" }));
  });
});

describe("large vaults", () => {
  it("renders only a window of rows out of ten thousand", async () => {
    const many = Array.from({ length: 10_000 }, (_, i) => ({ name: `SECRET_${String(i).padStart(5, "0")}`, kind: "api_key", tags: [] }));
    const { container } = mount({ list_secrets: () => many }, "/secrets?group=none");
    await screen.findByText("SECRET_00000");
    const rendered = container.querySelectorAll(".secret-item").length;
    expect(rendered).toBeGreaterThan(10);
    expect(rendered).toBeLessThan(200);
    const scroller = screen.getByTestId("secret-scroller");
    Object.defineProperty(scroller, "clientHeight", { configurable: true, value: 700 });
    scroller.scrollTop = 68 * 5000;
    act(() => {
      fireEvent.scroll(scroller);
    });
    expect(await screen.findByText("SECRET_05000")).toBeTruthy();
    expect(screen.queryByText("SECRET_00000")).toBeNull();
    // The last secret, chosen with the arrow, is scrolled into view at the bottom.
    key("ArrowUp");
    expect(scroller.scrollTop).toBe(68 * 10_000 - 700);
    expect(await screen.findByText("SECRET_09999")).toBeTruthy();
  });
});
