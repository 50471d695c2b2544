import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Party } from "../lib/types";
import { commandError, installShell, type Handler } from "../test/fakeShell";
import { toast } from "../widgets/toast";
import { ContactsTab, partyPatch } from "./ContactsTab";
import { purgeDaysLeft, TrashTab } from "./TrashTab";
import { renderAt } from "./testing";

beforeEach(() => toast.reset());
afterEach(() => vi.useRealTimers());

const jane: Party = { id: "p1", kind: "person", name: "Jane Doe", title: "CTO", email: "jane@acme.com", phone: null };
const acme: Party = { id: "p2", kind: "organization", name: "Acme", domain: "acme.com" };
const form = (over: object) => ({ kind: "person" as const, name: "Jane Doe", legal_name: "", domain: "", title: "CTO", email: "jane@acme.com", phone: "", ...over });

describe("partyPatch", () => {
  it.each([
    ["nothing changed", {}, {}],
    ["a name changed only by spaces", { name: "  Jane Doe " }, {}],
    ["a cleared email", { email: "" }, { clear_email: true }],
    ["a new phone and name", { phone: " 555 ", name: "Jane D." }, { name: "Jane D.", phone: "555" }],
  ])("%s", (_, over, patch) => expect(partyPatch(jane, form(over))).toEqual(patch));
});

describe("Contacts tab", () => {
  function setup(handlers: Record<string, Handler> = {}) {
    const shell = installShell({ party_list: () => [jane, acme], party_create: () => acme, party_update: () => jane, party_delete: () => null, ...handlers });
    renderAt(<ContactsTab />);
    return shell;
  }

  it("lists parties with their second line, or the empty text", async () => {
    setup();
    const rows = await screen.findAllByTestId("party-row");
    expect(rows[0].textContent).toContain("Jane Doe · CTO");
    expect(rows[0].textContent).toContain("jane@acme.com");
    expect(rows[1].textContent).toContain("acme.com");
  });

  it("shows the empty text", async () => {
    setup({ party_list: () => [] });
    expect(await screen.findByText("No accounts or contacts yet.")).toBeTruthy();
  });

  it("creates an organisation with values typed under person kept in the draft", async () => {
    const shell = setup();
    await screen.findAllByTestId("party-row");
    fireEvent.click(screen.getByRole("button", { name: "New" }));
    expect(document.activeElement).toBe(screen.getByLabelText("Name"));
    const create = screen.getByRole("button", { name: "Create" });
    expect(create).toHaveProperty("disabled", true);
    fireEvent.click(screen.getByRole("button", { name: "Person" }));
    fireEvent.change(screen.getByLabelText("Phone"), { target: { value: " 555-1234 " } });
    fireEvent.click(screen.getByRole("button", { name: "Organization" }));
    fireEvent.change(screen.getByLabelText("Name"), { target: { value: "  Globex " } });
    fireEvent.click(create);
    await waitFor(() => expect(shell.callsOf("party_create")).toEqual([{
      draft: { kind: "organization", name: "Globex", legal_name: null, domain: null, title: null, email: null, phone: "555-1234" },
    }]));
    await waitFor(() => expect(screen.queryByRole("button", { name: "Create" })).toBeNull());
    expect(shell.callsOf("party_list")).toHaveLength(2);
  });

  it("edits a person without letting the kind change, and sends no update when nothing changed", async () => {
    const shell = setup();
    const rows = await screen.findAllByTestId("party-row");
    fireEvent.click(within(rows[0]).getByRole("button", { name: "Edit" }));
    expect(screen.getByText("Editing Jane Doe")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Organization" })).toHaveProperty("disabled", true);
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(screen.queryByText("Editing Jane Doe")).toBeNull());
    expect(shell.callsOf("party_update")).toHaveLength(0);
    expect(shell.callsOf("party_list")).toHaveLength(2);
    fireEvent.click(within(screen.getAllByTestId("party-row")[0]).getByRole("button", { name: "Edit" }));
    fireEvent.change(screen.getByLabelText("Email"), { target: { value: "" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(shell.callsOf("party_update")).toEqual([{ id: "p1", patch: { clear_email: true } }]));
  });

  it("closes the form when the party open in it is deleted, and shows failures under the header", async () => {
    const shell = setup();
    const rows = await screen.findAllByTestId("party-row");
    fireEvent.click(within(rows[1]).getByRole("button", { name: "Edit" }));
    fireEvent.click(within(rows[1]).getByRole("button", { name: "Delete" }));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("Delete contact?")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(shell.callsOf("party_delete")).toEqual([{ id: "p2" }]));
    await waitFor(() => expect(screen.queryByText("Editing Acme")).toBeNull());
    shell.handlers.party_create = () => { throw commandError("locked", "daemon", "vault locked"); };
    fireEvent.click(screen.getByRole("button", { name: "New" }));
    fireEvent.change(screen.getByLabelText("Name"), { target: { value: "X" } });
    fireEvent.click(screen.getByRole("button", { name: "Create" }));
    expect((await screen.findByRole("alert")).textContent).toBe("The vault is locked. Unlock it, then try again.");
    expect((screen.getByLabelText("Name") as HTMLInputElement).value).toBe("X");
  });
});

describe("purgeDaysLeft", () => {
  const now = Date.parse("2026-05-01T12:00:00Z");
  it.each([
    ["2026-05-03T00:00:00Z", 2],
    ["2026-05-01T12:00:00Z", 0],
    ["2026-04-20T00:00:00Z", -11],
    ["2026-05-31T12:00:00Z", 30],
    [null, null],
    ["soon", null],
  ])("%s gives %s", (at, days) => expect(purgeDaysLeft(at, now)).toBe(days));
});

describe("Trash tab", () => {
  const soon = () => new Date(Date.now() + 36 * 3_600_000).toISOString();
  function setup(handlers: Record<string, Handler> = {}) {
    const shell = installShell({
      list_deleted_secrets: () => [
        { name: "OLD_KEY", kind: "api_key", scope: "work", deleted_at: "2026-04-01T10:00:00Z", purge_after: soon() },
        { name: "GONE", kind: "env", deleted_at: null, purge_after: "2020-01-01T00:00:00Z" },
        { name: "NODATE", kind: "env", purge_after: null },
      ],
      restore_secret: () => null,
      purge_secret: () => null,
      ...handlers,
    });
    renderAt(<TrashTab />);
    return shell;
  }

  it("shows each item's purge line", async () => {
    setup();
    const rows = await screen.findAllByTestId("trash-row");
    expect(rows[0].textContent).toContain("[work]");
    expect(within(rows[0]).getByText("purges in 2d").className).toContain("text-warn");
    expect(within(rows[1]).getByText("purge pending").className).toContain("text-bad");
    expect(rows[1].textContent).toContain("Deleted unknown");
    expect(within(rows[2]).getByText("purge date unknown")).toBeTruthy();
  });

  it("restores an item with a toast and reloads", async () => {
    const shell = setup();
    const rows = await screen.findAllByTestId("trash-row");
    fireEvent.click(within(rows[0]).getByRole("button", { name: "Restore" }));
    await waitFor(() => expect(toasts()).toEqual(["Restored 'OLD_KEY'"]));
    expect(shell.callsOf("restore_secret")).toEqual([{ name: "OLD_KEY" }]);
    await waitFor(() => expect(shell.callsOf("list_deleted_secrets")).toHaveLength(2));
  });

  it("purges only after the exact name is typed, and keeps the box open on failure", async () => {
    const shell = setup({ purge_secret: () => { throw commandError("biometrics_failed", "daemon", "authentication denied"); } });
    const rows = await screen.findAllByTestId("trash-row");
    fireEvent.click(within(rows[0]).getByRole("button", { name: "Purge now" }));
    const input = within(rows[0]).getByPlaceholderText("OLD_KEY");
    expect(document.activeElement).toBe(input);
    expect(within(rows[0]).getByRole("button", { name: "Restore" })).toHaveProperty("disabled", true);
    const purge = within(rows[0]).getByRole("button", { name: "Purge permanently" });
    for (const wrong of ["old_key", "OLD_KEY ", "OLD_KE"]) {
      fireEvent.change(input, { target: { value: wrong } });
      expect(purge).toHaveProperty("disabled", true);
    }
    fireEvent.change(input, { target: { value: "OLD_KEY" } });
    fireEvent.click(purge);
    expect((await screen.findByRole("alert")).textContent).toBe("Orvanta could not confirm that it is you. Try again.");
    expect(shell.callsOf("purge_secret")).toEqual([{ name: "OLD_KEY", confirmedName: "OLD_KEY", reason: "Permanently delete 'OLD_KEY'" }]);
    expect((within(rows[0]).getByPlaceholderText("OLD_KEY") as HTMLInputElement).value).toBe("OLD_KEY");
    shell.handlers.purge_secret = () => null;
    fireEvent.click(purge);
    await waitFor(() => expect(toasts()).toEqual(["Purged 'OLD_KEY' permanently"]));
    await waitFor(() => expect(screen.queryByRole("button", { name: "Purge permanently" })).toBeNull());
  });

  it("turns into the locked notice on a poll while locked, and back after unlocking", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const shell = setup();
    await screen.findAllByTestId("trash-row");
    shell.handlers.list_deleted_secrets = () => { throw commandError("locked", "daemon", "vault locked"); };
    await act(() => vi.advanceTimersByTimeAsync(15_000));
    expect(await screen.findByText("Vault is locked")).toBeTruthy();
    shell.handlers.list_deleted_secrets = () => [];
    await act(() => vi.advanceTimersByTimeAsync(15_000));
    expect(await screen.findByText("Trash is empty.")).toBeTruthy();
  });

  it("goes to the Status page from the locked notice", async () => {
    setup({ list_deleted_secrets: () => { throw commandError("locked"); } });
    fireEvent.click(await screen.findByRole("button", { name: "Go to Status" }));
    expect(screen.getByTestId("where").textContent).toBe("/");
  });
});

const toasts = () => toast.list().map((x) => x.message);
