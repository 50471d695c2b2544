import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryRouter, Route, Routes, useLocation } from "react-router-dom";
import { resetFavoritesForTest } from "../../favorites/favorites";
import { I18nProvider } from "../../i18n";
import type { SecretMeta } from "../../lib/types";
import { commandError, installShell, unlockedStatus, type Handler } from "../../test/fakeShell";
import { VaultStatusProvider } from "../../vault/VaultStatusProvider";
import { AccessCard } from "./AccessCard";
import { InventoryEditor } from "./InventoryEditor";
import { MetadataEditor } from "./MetadataEditor";
import { SecretPage } from "./SecretPage";

const stats = { last_7d: { ok: 3, denied: 1, error: 0 }, last_30d: { ok: 0, denied: 0, error: 0 }, by_tool_30d: [{ tool: "mcp", count: 4 }], last_resolved_at: null, last_revealed_at: null };
const bare: SecretMeta = { name: "API_KEY", kind: "api_key", tags: [], fields: [] };

function Where() {
  return <div data-testid="where">{useLocation().pathname}</div>;
}

function page(secret: SecretMeta, handlers: Record<string, Handler> = {}, entries = ["/secrets/API_KEY"]) {
  const shell = installShell({
    vault_status: () => unlockedStatus,
    describe_secret: () => ({ secret, stats }),
    list_secrets: () => [secret, { name: "API_KEY_COPY", kind: "api_key" }, { name: "API_KEY_COPY2", kind: "api_key" }],
    field_template: () => ({ primary_label_key: "secrets.field.api_secret", primary_multiline: false, fields: [], missing_required: [] }),
    list_grants: () => [],
    project_list: () => [],
    party_list: () => [],
    breach_last: () => ({ checked_at: null, pwned: {} }),
    ...handlers,
  });
  render(
    <I18nProvider>
      <MemoryRouter initialEntries={entries}>
        <VaultStatusProvider>
          <Routes>
            <Route path="/secrets/:name" element={<SecretPage />} />
            <Route path="*" element={null} />
          </Routes>
          <Where />
        </VaultStatusProvider>
      </MemoryRouter>
    </I18nProvider>,
  );
  return shell;
}

beforeEach(() => resetFavoritesForTest());

describe("SecretPage", () => {
  it("shows only the load error and the back button when describe fails; back from a first entry goes to /secrets", async () => {
    page(bare, { describe_secret: () => { throw commandError("not_found", "daemon", "no secret API_KEY"); } });
    expect(await screen.findByText("That is no longer in the vault. Refresh the list to see what is there now.")).toBeTruthy();
    expect(screen.queryByText("Fields")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Back to Secrets" }));
    expect(screen.getByTestId("where").textContent).toBe("/secrets");
  });

  it("turns on edit mode from the add-details button of a bare secret", async () => {
    page(bare);
    fireEvent.click(await screen.findByRole("button", { name: "Add inventory, deployments, or tags" }));
    expect(screen.getByRole("button", { name: "Done" })).toBeTruthy();
    expect(screen.getByText("No inventory yet — add provider, client, deployments…")).toBeTruthy();
    expect(screen.getByText("No deployments recorded yet.")).toBeTruthy();
    expect(screen.getByText("Rotation schedule")).toBeTruthy();
  });

  it("links only http and https addresses", async () => {
    page({ ...bare, inventory: { dashboard_url: "https://dash.test", runbook_url: "javascript:alert(1)", links: [{ label: "Wiki", url: "file:///etc" }] } });
    expect((await screen.findByText("https://dash.test")).closest("a")?.getAttribute("href")).toBe("https://dash.test");
    expect(screen.getByText("javascript:alert(1)").closest("a")).toBeNull();
    expect(screen.getByText("Wiki").closest("a")).toBeNull();
  });

  it("adds a tag under the add form's rule and refuses one that breaks it", async () => {
    const shell = page(bare, { update_secret_metadata: () => bare });
    const add = async (text: string) => {
      fireEvent.click(await screen.findByRole("button", { name: "Add tag" }));
      const input = screen.getByPlaceholderText("tag…");
      fireEvent.change(input, { target: { value: text } });
      fireEvent.submit(input.closest("form")!);
    };
    await add("  Billing ");
    await waitFor(() => expect(shell.callsOf("update_secret_metadata")).toHaveLength(1));
    expect(shell.callsOf("update_secret_metadata")[0]).toMatchObject({ addTags: ["billing"], removeTags: [] });
    await add("two words");
    expect(await screen.findByText(/A tag is 1 to 32/)).toBeTruthy();
    expect(shell.callsOf("update_secret_metadata")).toHaveLength(1);
  });

  it("duplicates under the next free copy name and opens it", async () => {
    const shell = page(bare, { duplicate_secret: (a) => ({ ...bare, name: a.newName }) });
    await screen.findByText("3 ok");
    await waitFor(() => expect(shell.callsOf("list_secrets")).toHaveLength(1));
    fireEvent.click(screen.getByRole("button", { name: "Duplicate" }));
    await waitFor(() => expect(screen.getByTestId("where").textContent).toBe("/secrets/API_KEY_COPY3"));
    expect(shell.callsOf("duplicate_secret")).toEqual([{ name: "API_KEY", newName: "API_KEY_COPY3" }]);
  });

  it("drops a failure about a daemon out of reach once the daemon answers, and reads a page it could not read", async () => {
    const down = () => { throw commandError("daemon_unreachable", "not_reachable", "daemon not reachable at /s: io: Connection refused"); };
    const shell = page(bare, { duplicate_secret: down });
    await screen.findByText("3 ok");
    fireEvent.click(screen.getByRole("button", { name: "Duplicate" }));
    const text = "Can't reach the Orvanta daemon. Start it with “zelk install” or “zelkd”, then try again.";
    expect((await screen.findByRole("alert")).textContent).toBe(text);
    await act(async () => shell.emit("vault-changed", { status: { ...unlockedStatus } }));
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());

    // A page that could not be read at all is read again then.
    cleanup();
    const again = page(bare, { describe_secret: down });
    expect((await screen.findByRole("alert")).textContent).toBe(`${bare.name}: ${text}`);
    again.handlers.describe_secret = () => ({ secret: bare, stats });
    await act(async () => again.emit("vault-changed", { status: { ...unlockedStatus } }));
    expect(await screen.findByText("3 ok")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("moves to the trash after confirming, and shows a failure in the action card", async () => {
    const shell = page(bare, { soft_delete_secret: () => { throw commandError("biometrics_denied", "biometrics", "x"); } });
    fireEvent.click(await screen.findByRole("button", { name: "Move to trash" }));
    const dialog = screen.getByRole("dialog");
    fireEvent.click(within(dialog).getByRole("button", { name: "Move to trash" }));
    expect(await screen.findByText("System password prompt cancelled.")).toBeTruthy();
    expect(shell.callsOf("soft_delete_secret")).toEqual([{ name: "API_KEY" }]);
    expect(screen.getByTestId("where").textContent).toBe("/secrets/API_KEY");
  });
});

function card(ui: React.ReactNode, handlers: Record<string, Handler>) {
  const shell = installShell(handlers);
  const onChanged = vi.fn(async () => {});
  const onError = vi.fn();
  return { shell, onChanged, onError, mount: (el: (p: { onChanged: typeof onChanged; onError: typeof onError }) => React.ReactNode) => render(<I18nProvider>{el({ onChanged, onError })}</I18nProvider>), ui };
}

describe("AccessCard", () => {
  const secret: SecretMeta = { name: "S", kind: "env", approval: "ask", allowed_paths: ["/srv"] };

  it("checks paths, leaves the current mode alone and names the revoke button by count", async () => {
    const c = card(null, {
      list_grants: () => [{ name: "S", session_scoped: true, expires_in_secs: 3700, remaining_uses: 2 }, { name: "S", session_scoped: false, expires_in_secs: 5 }, { name: "T", session_scoped: false }],
      set_acl: () => secret,
    });
    c.mount((p) => <AccessCard secret={secret} {...p} />);
    expect(await screen.findByText("Revoke all")).toBeTruthy();
    expect(screen.getByText(/one agent session · expires in 1h 1m · 2 uses left/)).toBeTruthy();
    const input = screen.getByPlaceholderText("~/code/project or an absolute path");
    fireEvent.change(input, { target: { value: "relative/dir" } });
    fireEvent.submit(input.closest("form")!);
    expect(screen.getByText("Use an absolute path, or one starting with ~.")).toBeTruthy();
    fireEvent.change(input, { target: { value: "/srv" } });
    fireEvent.submit(input.closest("form")!);
    expect(input).toHaveProperty("value", "");
    fireEvent.change(input, { target: { value: "~/code" } });
    fireEvent.submit(input.closest("form")!);
    await waitFor(() => expect(c.shell.callsOf("set_acl")).toEqual([{ name: "S", allowedPaths: ["/srv", "~/code"] }]));
    fireEvent.click(screen.getByRole("radio", { name: "Ask" }));
    expect(c.shell.callsOf("set_approval")).toHaveLength(0);
  });

  it("protects only after confirming, allows viewing at once, and reports a failure", async () => {
    const c = card(null, { list_grants: () => { throw commandError("locked"); }, set_never_reveal: () => { throw commandError("biometrics_denied", "biometrics", "no"); } });
    c.mount((p) => <AccessCard secret={secret} {...p} />);
    fireEvent.click(screen.getByRole("button", { name: "Protect…" }));
    expect(c.shell.callsOf("set_never_reveal")).toHaveLength(0);
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Protect" }));
    await waitFor(() => expect(c.onError).toHaveBeenCalledWith("System password prompt cancelled."));
    expect(c.shell.callsOf("set_never_reveal")).toEqual([{ name: "S", value: true }]);
    expect(screen.queryByText("Active grants")).toBeNull();
  });
});

describe("MetadataEditor", () => {
  const secret: SecretMeta = { name: "S", kind: "env", notes: "old", rotation: null };

  it("checks the rotation interval and floors it", async () => {
    const c = card(null, { set_rotation: () => secret });
    c.mount((p) => <MetadataEditor secret={secret} onMetadataChanged={p.onChanged} onError={p.onError} />);
    const input = screen.getByLabelText("Rotation schedule");
    for (const bad of ["0", "4000"]) {
      fireEvent.change(input, { target: { value: bad } });
      fireEvent.click(screen.getByRole("button", { name: "Save" }));
      expect(screen.getByText("Rotation interval must be between 1 and 3650 days.")).toBeTruthy();
    }
    fireEvent.change(input, { target: { value: "30.7" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(c.shell.callsOf("set_rotation")).toEqual([{ name: "S", intervalDays: 30, clear: false }]));
  });

  it("saves notes only after an edit, and clears them when blank", async () => {
    const c = card(null, { update_secret_metadata: () => secret });
    c.mount((p) => <MetadataEditor secret={secret} onMetadataChanged={p.onChanged} onError={p.onError} />);
    const notes = screen.getByPlaceholderText("Free-form context (safe — never ciphertext)");
    fireEvent.focus(notes);
    fireEvent.blur(notes);
    expect(c.shell.callsOf("update_secret_metadata")).toHaveLength(0);
    fireEvent.change(notes, { target: { value: "   " } });
    expect(screen.getByText("unsaved — click outside to save")).toBeTruthy();
    fireEvent.blur(notes);
    await waitFor(() => expect(c.shell.callsOf("update_secret_metadata")).toHaveLength(1));
    expect(c.shell.callsOf("update_secret_metadata")[0]).toMatchObject({ notes: null, clearNotes: true });
  });

  it("keeps a left text marked unsaved until its save is answered, and after a failed save", async () => {
    let answer!: (ok: boolean) => void;
    const c = card(null, {
      update_secret_metadata: () => new Promise((resolve, reject) => {
        answer = (ok) => (ok ? resolve(secret) : reject(commandError("internal", "daemon", "disk full")));
      }),
    });
    c.mount((p) => <MetadataEditor secret={secret} onMetadataChanged={p.onChanged} onError={p.onError} />);
    const notes = screen.getByPlaceholderText("Free-form context (safe — never ciphertext)");
    const unsaved = () => screen.queryByText("unsaved — click outside to save") !== null;
    for (const ok of [false, true]) {
      fireEvent.change(notes, { target: { value: `runbook ${ok}` } });
      fireEvent.blur(notes);
      await waitFor(() => expect(answer).toBeDefined());
      expect(unsaved()).toBe(true);
      answer(ok);
      await waitFor(() => expect(c.shell.callsOf("update_secret_metadata")).toHaveLength(ok ? 2 : 1));
      await waitFor(() => expect(unsaved()).toBe(!ok));
      answer = undefined as unknown as (ok: boolean) => void;
    }
  });
});

describe("InventoryEditor", () => {
  const secret: SecretMeta = {
    name: "S", kind: "env",
    inventory: { client: "Acme", party_links: [{ party_id: "p1", role: "owner", primary: true }, { party_id: "p1", role: "billing", primary: false }] },
  };
  const parties = [{ id: "p1", name: "Globex" }];

  function mount(handlers: Record<string, Handler>) {
    const shell = installShell({ party_list: () => parties, ...handlers });
    const onSaved = vi.fn();
    const view = (open: boolean, onClose = vi.fn()) => (
      <I18nProvider><InventoryEditor open={open} secret={secret} onClose={onClose} onSaved={onSaved} /></I18nProvider>
    );
    const r = render(view(true));
    return { shell, onSaved, rerender: (open: boolean) => r.rerender(view(open)) };
  }

  it("sends a dropped role of a party that keeps another, and shows a failure in the sheet", async () => {
    let fail = true;
    const m = mount({ set_inventory: () => { if (fail) throw commandError("internal", "daemon", "disk full"); return secret; } });
    await screen.findAllByText("Globex");
    fireEvent.click(screen.getAllByRole("button", { name: "Unlink" })[1]);
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(await screen.findByText("The daemon hit an internal error. Try again; if it keeps happening, check “zelk daemon logs”.")).toBeTruthy();
    fail = false;
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(m.onSaved).toHaveBeenCalled());
    expect(m.shell.callsOf("set_inventory")[1]).toEqual({
      name: "S", patch: { remove_party_link_ids: ["p1"], add_party_links: [{ party_id: "p1", role: "owner", primary: true, linked_at: null }] },
    });
  });

  it("shows the stored links again after cancelling and reopening", async () => {
    const m = mount({});
    await screen.findAllByText("Globex");
    fireEvent.click(screen.getAllByRole("button", { name: "Unlink" })[0]);
    expect(screen.getAllByText("Globex")).toHaveLength(1);
    m.rerender(false);
    m.rerender(true);
    expect(screen.getAllByText("Globex")).toHaveLength(2);
  });

  it("creates a missing party before linking it", async () => {
    const m = mount({ party_create: (a) => ({ id: "p9", name: (a.draft as { name: string }).name }), set_inventory: () => secret });
    await screen.findAllByText("Globex");
    const linked = screen.getAllByRole("button", { name: "Unlink" }).length;
    fireEvent.change(screen.getByLabelText("Accounts and contacts"), { target: { value: " Initech " } });
    fireEvent.change(screen.getByLabelText("Link an account or contact", { selector: "select" }), { target: { value: "security" } });
    fireEvent.click(screen.getByRole("button", { name: "Link an account or contact" }));
    // The new row appears only once the created party is in the draft; Save before that would send no link.
    await waitFor(() => expect(screen.getAllByRole("button", { name: "Unlink" })).toHaveLength(linked + 1));
    expect(screen.getAllByText("Security").length).toBeGreaterThan(0);
    expect(m.shell.callsOf("party_create")).toEqual([{ draft: { kind: "organization", name: "Initech" } }]);
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(m.shell.callsOf("set_inventory")).toHaveLength(1));
    expect(m.shell.callsOf("set_inventory")[0].patch).toEqual({ add_party_links: [{ party_id: "p9", role: "security", primary: false, linked_at: null }] });
  });
});
