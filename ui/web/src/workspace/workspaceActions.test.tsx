import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { resetFavoritesForTest } from "../favorites/favorites";
import { I18nProvider } from "../i18n";
import type { Space } from "../lib/types";
import { commandError, installShell } from "../test/fakeShell";
import { toast } from "../widgets/toast";
import { bulkChangeFrom } from "./BulkActions";
import { item, mount, sample } from "./harness";
import { menuPosition, RAIL_COLLAPSED_KEY } from "./Rails";
import { anchorToSend, SpaceEditor } from "./SpaceEditor";

const sp = (id: string, name: string, order: number, include: string[] = []): Space => ({ id, name, order, include, icon: "box", color: "neutral", anchor: { kind: "manual" } });
const toasts = () => toast.list().map((x) => `${x.kind}: ${x.message}`);
const rails = () => screen.getByRole("navigation", { name: "Secrets navigation" });

async function selectThree() {
  fireEvent.click(screen.getByRole("button", { name: "Select several" }));
  for (const n of ["STRIPE_KEY", "DB_PASS", "OLD_KEY"]) fireEvent.click(item(n));
}

beforeEach(() => {
  resetFavoritesForTest();
  sessionStorage.clear();
  toast.reset();
});

describe("bulk actions", () => {
  it("moves the selection into a space and takes hand-picked names out of other spaces only", async () => {
    const spaces = [
      { space: sp("s1", "Work", 0), members: [] },
      { space: sp("s2", "Side", 1, ["DB_PASS"]), members: ["DB_PASS"] },
      { space: sp("s3", "Anchored", 2), members: ["OLD_KEY"] },
    ];
    const { shell } = mount({ space_list: () => spaces, space_update: ({ id }) => spaces.find((e) => e.space.id === id)!.space });
    await screen.findByText("STRIPE_KEY", { selector: ".secret-item span" });
    await selectThree();
    expect(screen.getByText("3 selected")).toBeTruthy();
    fireEvent.change(screen.getByRole("combobox", { name: "Move to Space…" }), { target: { value: "s1" } });
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByText("Move 3 secrets to Work?")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Move" }));
    await waitFor(() => expect(shell.callsOf("space_update")).toEqual([
      { id: "s1", patch: { add_include: ["STRIPE_KEY", "DB_PASS", "OLD_KEY"] } },
      { id: "s2", patch: { remove_include: ["DB_PASS"] } },
    ]));
    await waitFor(() => expect(toasts()).toEqual(["success: Done — 3 secrets"]));
    expect(screen.queryByText("3 selected")).toBeNull();
  });

  it("counts a failed trash and still leaves select mode", async () => {
    const { shell } = mount({
      soft_delete_secret: ({ name }) => { if (name === "DB_PASS") throw commandError("not_found"); return null; },
    });
    await screen.findByText("STRIPE_KEY", { selector: ".secret-item span" });
    fireEvent.click(screen.getByRole("button", { name: "Select several" }));
    fireEvent.click(item("STRIPE_KEY"));
    fireEvent.click(item("DB_PASS"));
    fireEvent.click(screen.getByRole("button", { name: "Move to trash" }));
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Move to trash" }));
    await waitFor(() => expect(toasts()).toEqual(["error: 1 done, 1 failed"]));
    expect(shell.callsOf("soft_delete_secret")).toEqual([{ name: "STRIPE_KEY" }, { name: "DB_PASS" }]);
    expect(screen.queryByRole("toolbar")).toBeNull();
  });

  it("applies tags, env and client one secret after another and reports the tally", async () => {
    const { shell } = mount({
      update_secret_metadata: ({ name }) => { if (name === "STRIPE_KEY") throw commandError("locked"); return sample[0]; },
      set_inventory: () => sample[0],
    });
    await screen.findByText("STRIPE_KEY", { selector: ".secret-item span" });
    await selectThree();
    fireEvent.click(screen.getByRole("button", { name: "Edit…" }));
    const dialog = screen.getByRole("dialog");
    const apply = within(dialog).getByRole("button", { name: "Apply to 3" }) as HTMLButtonElement;
    expect(apply.disabled).toBe(true);
    fireEvent.change(within(dialog).getByPlaceholderText("prod, ci"), { target: { value: " Prod,, CI " } });
    fireEvent.change(within(dialog).getByRole("combobox", { name: "Environment" }), { target: { value: "clear" } });
    fireEvent.change(within(dialog).getByRole("combobox", { name: "Assign client" }), { target: { value: " Acme " } });
    fireEvent.click(apply);
    await waitFor(() => expect(toasts()).toEqual(["error: Updated 2, 1 failed"]));
    expect(shell.callsOf("update_secret_metadata").map((a) => [a.name, a.addTags, a.clearEnv])).toEqual([
      ["STRIPE_KEY", ["prod", "ci"], true], ["DB_PASS", ["prod", "ci"], true], ["OLD_KEY", ["prod", "ci"], true],
    ]);
    // The failed secret's client change is skipped.
    expect(shell.callsOf("set_inventory")).toEqual([{ name: "DB_PASS", patch: { client: "Acme" } }, { name: "OLD_KEY", patch: { client: "Acme" } }]);
  });

  it("builds the change from the dialog's fields", () => {
    expect(bulkChangeFrom("", "keep", "keep", "  ")).toEqual({ addTags: [] });
    expect(bulkChangeFrom("a", "prod", "clear", "X")).toEqual({ addTags: ["a"], setEnv: "prod", setTier: null, setClient: "X" });
  });
});

describe("rails", () => {
  it("shows 8 spaces, then all 9, and keeps a chosen ninth visible after collapsing", async () => {
    const nine = Array.from({ length: 8 }, (_, i) => ({ space: sp(`s${i}`, `Space ${i}`, i), members: [] }));
    mount({ space_list: () => nine });
    await screen.findByText("Space 0");
    expect(screen.queryByText("Space 7")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Show all 9" }));
    expect(screen.queryByRole("searchbox", { name: "Filter spaces…" })).toBeNull();
    fireEvent.click(screen.getByText("Space 7"));
    fireEvent.click(screen.getByRole("button", { name: "Show fewer" }));
    expect(screen.getByText("Space 7").closest("button")!.getAttribute("aria-pressed")).toBe("true");
  });

  it("swaps two spaces' order one update after the other and deletes the shown space", async () => {
    const spaces = [{ space: sp("a", "Alpha", 1), members: [] }, { space: sp("b", "Beta", 5), members: [] }];
    const { shell } = mount({ space_list: () => spaces, space_update: ({ id }) => spaces.find((e) => e.space.id === id)!.space, space_delete: () => null }, "/secrets?space=space:b");
    await screen.findByText("Alpha");
    const alpha = screen.getByText("Alpha").closest(".rail-row")!;
    fireEvent.click(within(alpha as HTMLElement).getByRole("button", { name: "Space actions" }));
    expect((screen.getByRole("menuitem", { name: "Move up" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("menuitem", { name: "Move down" }));
    await waitFor(() => expect(shell.callsOf("space_update")).toEqual([{ id: "a", patch: { order: 5 } }, { id: "b", patch: { order: 1 } }]));

    const beta = screen.getByText("Beta").closest(".rail-row")! as HTMLElement;
    fireEvent.click(within(beta).getByRole("button", { name: "Space actions" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Delete Space" }));
    expect(screen.getByText("Delete \"Beta\"? Nothing inside it is deleted — a Space is only a way of looking at your secrets.")).toBeTruthy();
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Delete Space" }));
    await waitFor(() => expect(shell.callsOf("space_delete")).toEqual([{ id: "b" }]));
    await waitFor(() => expect(screen.getByTestId("where").textContent).toBe("/secrets"));
  });

  it("creates, renames and archives projects, refusing a blank name and an unchanged rename", async () => {
    const projects = [{ id: "p1", name: "Billing", status: "active" }, { id: "p2", name: "Old", status: "archived" }];
    const { shell } = mount({
      project_list: () => projects, project_create: () => projects[0], project_update: () => projects[0],
    }, "/secrets?project=p2");
    await screen.findByText("Billing");
    // A chosen archived project stays listed while archived ones are hidden.
    expect(screen.getByText("Old")).toBeTruthy();
    fireEvent.click(within(rails()).getByRole("button", { name: "New project" }));
    let dialog = screen.getByRole("dialog");
    fireEvent.change(within(dialog).getByRole("textbox"), { target: { value: "   " } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Create" }));
    expect(within(dialog).getByText("Give the project a name.")).toBeTruthy();
    fireEvent.change(within(dialog).getByRole("textbox"), { target: { value: " Portal " } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Create" }));
    await waitFor(() => expect(shell.callsOf("project_create")).toEqual([{ draft: { name: "Portal" } }]));

    const row = screen.getByText("Billing").closest(".rail-row")! as HTMLElement;
    fireEvent.click(within(row).getByRole("button", { name: "Project actions" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Rename" }));
    dialog = screen.getByRole("dialog");
    fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    fireEvent.click(within(row).getByRole("button", { name: "Project actions" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Archive" }));
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Archive project" }));
    await waitFor(() => expect(shell.callsOf("project_update")).toEqual([{ id: "p1", patch: { status: "archived" } }]));
  });

  it("moves through a menu's enabled items with the arrows, wrapping, and closes on Escape back to its button", async () => {
    mount({ space_list: () => [{ space: sp("a", "Alpha", 0), members: [] }, { space: sp("b", "Beta", 1), members: [] }] });
    await screen.findByText("Alpha");
    const more = within(screen.getByText("Alpha").closest(".rail-row")! as HTMLElement).getByRole("button", { name: "Space actions" });
    more.focus();
    fireEvent.click(more);
    const menu = screen.getByRole("menu");
    expect(document.activeElement?.textContent).toBe("Edit Space");
    fireEvent.keyDown(menu, { key: "ArrowDown" });
    // "Move up" is disabled for the first space and is skipped.
    expect(document.activeElement?.textContent).toBe("Move down");
    fireEvent.keyDown(menu, { key: "ArrowDown" });
    fireEvent.keyDown(menu, { key: "ArrowDown" });
    expect(document.activeElement?.textContent).toBe("Edit Space");
    fireEvent.keyDown(menu, { key: "ArrowUp" });
    expect(document.activeElement?.textContent).toBe("Delete Space");
    fireEvent.keyDown(menu, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(more);
  });

  it("hides the projects section while the vault is locked and shows the empty hint for no projects", async () => {
    const { shell } = mount({ project_list: () => { throw commandError("locked"); } });
    await screen.findByText("STRIPE_KEY", { selector: ".secret-item span" });
    expect(within(rails()).queryByText("Projects")).toBeNull();
    shell.handlers.project_list = () => [];
    // Every load brings a new list, as the shell's JSON does.
    shell.handlers.list_secrets = () => [...sample];
    fireEvent.click(screen.getByRole("button", { name: /Refresh/ }));
    expect(await within(rails()).findByText("No projects yet")).toBeTruthy();
  });

  it("shows a newly created space once the stored spaces know it", async () => {
    const spaces = [{ space: sp("a", "Alpha", 0), members: ["DB_PASS"] }];
    const { shell } = mount({
      // The reload after a creation answers late, as a busy daemon may.
      space_list: () => (spaces.length > 1 ? new Promise((r) => setTimeout(() => r([...spaces]), 100)) : [...spaces]),
      space_create: () => {
        spaces.push({ space: sp("n", "Fresh", 1, ["OLD_KEY"]), members: ["OLD_KEY"] });
        return spaces[1].space;
      },
      space_update: () => spaces[1].space,
    });
    await screen.findByText("Alpha");
    fireEvent.click(within(rails()).getByRole("button", { name: "New Space" }));
    fireEvent.change(screen.getByPlaceholderText("Acme Corp, Side projects…"), { target: { value: "Fresh" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(screen.getByTestId("where").textContent).toBe("/secrets?space=space%3An"));
    await waitFor(() => expect(document.querySelectorAll(".secret-item").length).toBe(1));
    expect(shell.callsOf("space_create")).toHaveLength(1);
  });

  it("stores collapsed sections in one shared array", async () => {
    localStorage.setItem(RAIL_COLLAPSED_KEY, JSON.stringify(["smart"]));
    mount();
    await screen.findByText("STRIPE_KEY", { selector: ".secret-item span" });
    expect(screen.queryByText("Rotation overdue")).toBeNull();
    fireEvent.click(within(rails()).getByRole("button", { name: /^Spaces/ }));
    expect(JSON.parse(localStorage.getItem(RAIL_COLLAPSED_KEY)!)).toEqual(["smart", "spaces"]);
  });

  it("opens a menu upwards near the bottom of the window", () => {
    const win = { width: 1000, height: 800 };
    expect(menuPosition({ left: 100, right: 200, top: 100, bottom: 120 }, 4, win)).toEqual({ left: 12, top: 124 });
    expect(menuPosition({ left: 900, right: 990, top: 760, bottom: 780 }, 4, win)).toEqual({ left: 802, top: 616 });
  });
});

describe("space editor", () => {
  function editor(space: Space | null, handlers: Parameters<typeof installShell>[0] = {}, members: string[] = []) {
    const saved: Space[] = [];
    const shell = installShell({ party_list: () => [{ id: "pa", name: "Acme" }], project_list: () => [], ...handlers });
    render(
      <I18nProvider>
        <SpaceEditor open space={space} members={members} secretNames={["B", "A", "C"]} onClose={() => {}} onSaved={(s) => saved.push(s)} />
      </I18nProvider>,
    );
    return { shell, saved };
  }

  it("creates a new space with the trimmed name and defaults, and no follow-up update", async () => {
    const { shell, saved } = editor(null, { space_create: () => sp("n", "Acme", 0) });
    fireEvent.change(screen.getByPlaceholderText("Acme Corp, Side projects…"), { target: { value: "  Acme  " } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(saved.length).toBe(1));
    expect(shell.callsOf("space_create")).toEqual([{ draft: { name: "Acme", icon: "box", color: "neutral", anchor: { kind: "manual" } } }]);
    expect(shell.callsOf("space_update")).toEqual([]);
  });

  it("follows a creation with one update of the picked names and the confidential flag", async () => {
    const { shell } = editor(null, { space_create: () => sp("n", "X", 0), space_update: () => sp("n", "X", 0) });
    fireEvent.change(screen.getByPlaceholderText("Acme Corp, Side projects…"), { target: { value: "X" } });
    fireEvent.click(screen.getByRole("checkbox", { name: "C" }));
    fireEvent.click(screen.getByRole("checkbox", { name: "A" }));
    fireEvent.click(screen.getByRole("checkbox", { name: /Hide the name/ }));
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(shell.callsOf("space_update")).toEqual([{ id: "n", patch: { add_include: ["C", "A"], confidential: true } }]));
  });

  it("refuses an anchor without its choice and sends nothing", async () => {
    const { shell } = editor(null);
    fireEvent.change(screen.getByPlaceholderText("Acme Corp, Side projects…"), { target: { value: "X" } });
    fireEvent.click(screen.getByRole("radio", { name: "An account" }));
    await screen.findByRole("option", { name: "Acme" });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(screen.getByText("Pick what this Space follows, or switch to hand-picked.")).toBeTruthy();
    expect(shell.callsOf("space_create")).toEqual([]);
  });

  it("edits by sending every key, dropping unticked hand-picked names and never anchor members", async () => {
    const { shell } = editor(sp("e", "Team", 3, ["A", "B"]), { space_update: () => sp("e", "Team", 3) }, ["C"]);
    expect(screen.getByText("already in")).toBeTruthy();
    fireEvent.click(screen.getByRole("checkbox", { name: "B" }));
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(shell.callsOf("space_update")).toEqual([{
      id: "e",
      patch: { name: "Team", icon: "box", color: "neutral", anchor: { kind: "manual" }, add_include: [], remove_include: ["B"], confidential: false },
    }]));
  });

  it("shows a failure in the dialog and leaves the party select with its placeholder when the list fails", async () => {
    editor(null, { party_list: () => { throw commandError("locked"); }, space_create: () => { throw commandError("already_exists", "daemon", "space exists"); } });
    fireEvent.click(screen.getByRole("radio", { name: "An account" }));
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["Choose an account…"]);
    fireEvent.click(screen.getByRole("radio", { name: "Hand-picked" }));
    fireEvent.change(screen.getByPlaceholderText("Acme Corp, Side projects…"), { target: { value: "X" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(await screen.findByText("A secret with that name already exists. Choose another name.")).toBeTruthy();
  });

  it("treats a filter of blanks as no anchor", () => {
    expect(anchorToSend("filter", "", "", { provider: "  ", project: "", client: " ", env: "", tier: "" })).toBeNull();
    expect(anchorToSend("filter", "", "", { provider: " aws ", project: "", client: "", env: "prod", tier: "" }))
      .toEqual({ kind: "filter", rule: { provider: "aws", project: null, client: null, env: "prod", tier: null } });
  });
});
