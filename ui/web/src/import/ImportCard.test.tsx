import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { MemoryRouter, Route, Routes, useLocation } from "react-router-dom";
import { I18nProvider } from "../i18n";
import { commandError, installShell, type Handler } from "../test/fakeShell";
import { ImportCard } from "./ImportCard";
import {
  PreviewRows, Review, buildPlan, type Conflict, type ImportPreview, type PreviewRow, type RowEdit, type RowField,
} from "./importLogic";

const item = (_index: number, name: string, conflict = "none", extra: { title?: string; folder?: string | null; fields?: RowField[] } = {}): PreviewRow =>
  [name, extra.title ?? name.toLowerCase(), "login", extra.fields ?? ["username"], extra.folder ?? null, conflict as Conflict];

/** Rows as the preview's rows and shapes texts hold them. */
const pack = (rows: PreviewRow[]): { rows: string; shapes: string } => {
  const shapes: string[] = [];
  const text = rows.map(([name, title, kind, fields, folder, conflict]) => {
    const shape = `${kind}\t${fields.map((f) => (typeof f === "string" ? f : `${f[0]}\b${f[1]}`) + "\r").join("")}`;
    if (!shapes.includes(shape)) shapes.push(shape);
    return [name, title, shapes.indexOf(shape), folder ?? "", conflict].join("\t") + "\n";
  }).join("");
  return { rows: text, shapes: shapes.map((s) => `${s}\n`).join("") };
};
const packed = (rows: PreviewRow[]) => { const p = pack(rows); return new PreviewRows(p.rows, p.shapes); };

const preview = (rows = [item(0, "GITHUB"), item(1, "MAIL", "exists"), item(2, "NOTE", "trashed")]): ImportPreview => ({
  format_detected: "bitwarden_json",
  source: "bitwarden",
  ...pack(rows),
  skipped: [{ title: "Doc", reason: "unsupported" }],
  counts: {
    total: rows.length,
    conflicts: rows.filter((r) => r[5] !== "none").length,
    unsupported: 1,
    by_kind: { login: rows.length },
  },
  import_tag: "imported-2026-12-14",
});

function Where() {
  const loc = useLocation();
  return <div data-testid="where">{loc.pathname + loc.search}</div>;
}

function setup(handlers: Record<string, Handler> = {}) {
  const shell = installShell({
    "shell:listen": () => null,
    "shell:dialog_open": () => "/home/me/export.json",
    import_preview: () => preview(),
    list_secrets: () => [{ name: "MAIL", kind: "login" }],
    list_deleted_secrets: () => [{ name: "NOTE", kind: "secure_note" }],
    space_list: () => [{ space: { id: "sp1", name: "Work" }, members: [] }],
    import_commit: () => ({ added: 1, updated: 0, skipped: 2, failed: [], tag: "imported-2026-12-14" }),
    import_shred_file: () => null,
    ...handlers,
  });
  let done = 0;
  render(
    <I18nProvider>
      <MemoryRouter initialEntries={["/import"]}>
        <Routes>
          <Route path="/import" element={<ImportCard onDone={() => { done += 1; }} />} />
          <Route path="*" element={<Where />} />
        </Routes>
      </MemoryRouter>
    </I18nProvider>,
  );
  return { shell, doneCount: () => done };
}

async function choose() {
  fireEvent.click(screen.getByRole("button", { name: /Choose export file/ }));
  await screen.findByText("/home/me/export.json");
}

async function toPreview() {
  await choose();
  fireEvent.click(screen.getByRole("button", { name: "Preview import" }));
  await screen.findByText("3 items ready to import");
}

const nameInput = (title: string) => screen.getByRole("textbox", { name: `Secret name for ${title}` }) as HTMLInputElement;
const importButton = () => screen.getByRole("button", { name: /^Import [\d,]+ items?$|^Importing…$/ }) as HTMLButtonElement;

afterEach(() => {
  localStorage.clear();
});

describe("reading and judging rows", () => {
  const fixture: PreviewRow[] = [
    item(0, "GITHUB", "none", { title: 'Git "hub" \\ café', folder: "Work", fields: ["username", ["pin", "PIN: code"], "notes"] }),
    item(1, "GIT", "exists", { fields: [] }),
    item(2, "NOTE", "trashed"),
    item(3, "X1", "none"),
  ];
  const rows = packed(fixture);

  it("reads each row back from the text, finds rows by their exported name and notes invalid ones", () => {
    expect(rows.count).toBe(4);
    expect(Array.from({ length: 4 }, (_, i) => rows.row(i))).toEqual(fixture);
    expect([0, 1, 2, 3].map((i) => [rows.name(i), rows.conflict(i)])).toEqual([
      ["GITHUB", "none"], ["GIT", "exists"], ["NOTE", "trashed"], ["X1", "none"]]);
    // A name is found whole, never as the start of a longer one.
    expect(["GITHUB", "GIT", "X1", "GI", "NOTES", "git"].map((n) => rows.indexOfName(n))).toEqual([0, 1, 3, -1, -1, -1]);
    expect(rows.fresh).toBe(2);
    expect(packed([item(0, "OK"), item(1, "1BAD"), item(2, "lower"), item(3, "_X")]).invalid).toEqual([1, 2, 3]);
    expect(new PreviewRows("", "").count).toBe(0);
  });

  const judge = (edits: [number, RowEdit][]) => {
    const r = new Review(rows, new Map(edits), new Set(["GIT", "MAIL"]), new Set(["NOTE", "OLD"]));
    return { r, shown: [0, 1, 2, 3].map((i) => { const d = r.row(i); return [d.name, d.conflict, d.choice, d.valid, d.duplicate]; }) };
  };

  it.each<[string, [number, RowEdit][], unknown[][], number, boolean]>([
    ["as read: conflicting rows start skipped", [],
      [["GITHUB", "none", "import", true, false], ["GIT", "exists", "skip", true, false], ["NOTE", "trashed", "skip", true, false], ["X1", "none", "import", true, false]], 2, false],
    ["a rename takes its conflict from the vault and keeps an allowed choice", [[0, { name: "MAIL" }], [1, { name: "FREE", choice: "update" }], [2, { name: "OLD" }]],
      [["MAIL", "exists", "skip", true, false], ["FREE", "none", "import", true, false], ["OLD", "trashed", "skip", true, false], ["X1", "none", "import", true, false]], 2, false],
    ["a renamed row stays skipped when it was", [[1, { name: "FREE" }]],
      [["GITHUB", "none", "skip", true, false].map((v, i) => (i === 2 ? "import" : v)), ["FREE", "none", "skip", true, false], ["NOTE", "trashed", "skip", true, false], ["X1", "none", "import", true, false]], 2, false],
    ["a rename onto a chosen row's name makes both duplicates", [[1, { name: "X1", choice: "update" }]],
      [["GITHUB", "none", "import", true, false], ["X1", "none", "import", true, true], ["NOTE", "trashed", "skip", true, false], ["X1", "none", "import", true, true]], 3, true],
    ["no duplicate with a skipped row", [[1, { name: "X1", choice: "skip" }]],
      [["GITHUB", "none", "import", true, false], ["X1", "none", "skip", true, false], ["NOTE", "trashed", "skip", true, false], ["X1", "none", "import", true, false]], 2, false],
    ["two renames to one name, and an invalid name, block", [[0, { name: "SAME" }], [3, { name: "SAME" }], [2, { name: "1BAD", choice: "import" }]],
      [["SAME", "none", "import", true, true], ["GIT", "exists", "skip", true, false], ["1BAD", "none", "import", false, false], ["SAME", "none", "import", true, true]], 3, true],
  ])("%s", (_, edits, shown, selected, blocked) => {
    const { r, shown: got } = judge(edits);
    expect(got).toEqual(shown);
    expect([r.selected, r.blocked]).toEqual([selected, blocked]);
  });

  it("blocks on a chosen row whose exported name is invalid until it is renamed or skipped", () => {
    const bad = packed([item(0, "OK"), item(1, "1BAD")]);
    const r = (edits: [number, RowEdit][]) => new Review(bad, new Map(edits), new Set(), new Set()).blocked;
    expect([r([]), r([[1, { name: "GOOD" }]]), r([[1, { choice: "skip" }]])]).toEqual([true, false, false]);
  });

  it("sets a group by changing only the changed rows, and plans every item with its override and Space", () => {
    const { r } = judge([[0, { choice: "skip" }], [1, { choice: "update" }], [2, { name: "NOTES" }]]);
    const skipConflicts = new Review(rows, r.withAll("skip", (d) => d.conflict !== "none"), new Set(["GIT"]), new Set(["NOTE"]));
    expect([0, 1, 2, 3].map((i) => skipConflicts.row(i).choice)).toEqual(["skip", "skip", "skip", "import"]);
    const all = new Review(rows, r.withAll("import", (d) => d.conflict === "none"), new Set(["GIT"]), new Set(["NOTE"]));
    expect([0, 1, 2, 3].map((i) => all.row(i).choice)).toEqual(["import", "update", "import", "import"]);
    expect(buildPlan(r, "sp1")).toEqual([
      { index: 0, action: "skip", name_override: null, space_id: "sp1" },
      { index: 1, action: "update", name_override: null, space_id: "sp1" },
      { index: 2, action: "skip", name_override: "NOTES", space_id: "sp1" },
      { index: 3, action: "add", name_override: null, space_id: "sp1" },
    ]);
    expect(buildPlan(new Review(rows, new Map([[3, { name: "X1" }]]), new Set(), new Set()), "")[3])
      .toEqual({ index: 3, action: "add", name_override: null, space_id: null });
  });
});

describe("Import card", () => {
  it("walks from a chosen file through the review to the import and the deletion", async () => {
    const { shell, doneCount } = setup();
    expect(screen.getByRole("listitem", { current: "step" }).textContent).toBe("1. Choose file");
    expect((screen.getByRole("button", { name: "Preview import" }) as HTMLButtonElement).disabled).toBe(true);
    await toPreview();
    expect(shell.callsOf("shell:dialog_open")[0]).toEqual({
      title: "Choose a password-manager export", multiple: false,
      filters: [{ name: "Password-manager exports", extensions: ["1pux", "json", "csv"] }],
    });
    expect(shell.callsOf("import_preview")[0]).toEqual({ path: "/home/me/export.json", format: null, layout: "rows" });
    expect(screen.getByText("Detected format: Bitwarden JSON")).toBeTruthy();
    expect(screen.getByText("2 names already exist in your vault").className).toContain("text-warn");
    expect(screen.getByText("1 entry can't be imported (documents, archived items or empty ones)")).toBeTruthy();
    expect(screen.getByText("Every imported item is tagged imported-2026-12-14.")).toBeTruthy();
    expect(screen.getByText("Exists")).toBeTruthy();
    expect(screen.getByText("In trash")).toBeTruthy();
    // Only the new row is chosen; the conflicting ones start skipped.
    expect(importButton().textContent).toBe("Import 1 item");

    const mailAction = screen.getByRole("combobox", { name: "Action: MAIL" }) as HTMLSelectElement;
    expect(Array.from(mailAction.options).map((o) => o.text)).toEqual(["Update existing", "Skip"]);
    expect(Array.from((screen.getByRole("combobox", { name: "Action: NOTE" }) as HTMLSelectElement).options).map((o) => o.text))
      .toEqual(["Skip"]);
    fireEvent.change(mailAction, { target: { value: "update" } });
    fireEvent.change(screen.getByRole("combobox", { name: "Add to Space" }), { target: { value: "sp1" } });
    expect(importButton().textContent).toBe("Import 2 items");
    fireEvent.click(importButton());
    await screen.findByText("Import finished");
    expect(shell.callsOf("import_commit")[0]).toEqual({
      path: "/home/me/export.json", format: "bitwarden_json", expectedCount: 3,
      plan: [
        { index: 0, action: "add", name_override: null, space_id: "sp1" },
        { index: 1, action: "update", name_override: null, space_id: "sp1" },
        { index: 2, action: "skip", name_override: null, space_id: "sp1" },
      ],
    });
    expect(doneCount()).toBe(1);
    expect(screen.getByText("1 added · 0 updated · 2 skipped · 0 with problems")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: /Securely delete the file/ }));
    expect(await screen.findByText("The export file was deleted.")).toBeTruthy();
    expect(shell.callsOf("import_shred_file")).toEqual([{ path: "/home/me/export.json" }]);

    fireEvent.click(screen.getByRole("button", { name: "View imported secrets" }));
    expect(screen.getByTestId("where").textContent).toBe("/secrets?q=tag%3Aimported-2026-12-14");
  });

  it("names every entry it leaves out, with the reason, in the export's order", async () => {
    const skipped = [
      { title: "Passport scan", reason: "unsupported" },
      { title: "Old router", reason: "archived" },
      { title: " ", reason: "no_value" },
      { title: "Odd one", reason: "something_new" },
    ];
    setup({ import_preview: () => ({ ...preview(), skipped, counts: { ...preview().counts, unsupported: skipped.length } }) });
    await toPreview();
    expect(screen.getByText("4 entries can't be imported (documents, archived items or empty ones)")).toBeTruthy();
    const list = screen.getByRole("list", { name: "Entries left out" });
    expect(within(list).getAllByRole("listitem").map((li) => li.textContent)).toEqual([
      "Passport scan — a document or another item type that isn't imported",
      "Old router — archived or in the trash",
      "(untitled) — no value or notes",
      "Odd one — something_new",
    ]);
  });

  it("sets the export's titles and folders apart from the card's own words", async () => {
    const rlo = "innocent\u202Egpj.exe";
    setup({
      import_preview: () => ({
        ...preview([item(0, "INNOCENT_GPJ_EXE", "none", { title: rlo, folder: "Dépôt\u202E" })]),
        skipped: [{ title: rlo, reason: "no_value" }],
      }),
    });
    await choose();
    fireEvent.click(screen.getByRole("button", { name: "Preview import" }));
    const from = await screen.findByText((_, el) => el?.tagName === "SPAN" && (el.textContent ?? "").startsWith("from "));
    expect(from.textContent).toBe(`from “\u2068${rlo}\u2069” · Dépôt\u202E`);
    expect(from.querySelector("bdi")?.textContent).toBe("Dépôt\u202E");
    const left = within(screen.getByRole("list", { name: "Entries left out" })).getByRole("listitem");
    expect(left.querySelector("bdi")?.textContent).toBe(rlo);
  });

  it("takes the first dropped path while choosing, and ignores drops later", async () => {
    const { shell } = setup();
    await waitFor(() => expect(window.__orvanta!.listen).toHaveBeenCalledWith("drag-drop", expect.any(Function)));
    act(() => shell.emit("drag-drop", { type: "drop", paths: ["/tmp/a.1pux", "/tmp/b.csv"] }));
    expect(screen.getByText("/tmp/a.1pux")).toBeTruthy();
    fireEvent.change(screen.getByRole("combobox", { name: "Format" }), { target: { value: "1pux" } });
    fireEvent.click(screen.getByRole("button", { name: "Preview import" }));
    await screen.findByText("3 items ready to import");
    expect(shell.callsOf("import_preview")[0]).toEqual({ path: "/tmp/a.1pux", format: "1pux", layout: "rows" });
    act(() => shell.emit("drag-drop", { type: "drop", paths: ["/tmp/other.csv"] }));
    expect(screen.queryByText("/tmp/other.csv")).toBeNull();
    expect(screen.getByText("3 items ready to import")).toBeTruthy();
  });

  it("judges edited names: upper case, taken names, duplicates and invalid ones", async () => {
    setup();
    await toPreview();
    const github = nameInput("github");
    // Typed in lower case, kept in capitals; a live name turns the row to Exists and Skip.
    fireEvent.change(github, { target: { value: "mail" } });
    expect(github.value).toBe("MAIL");
    const row = github.closest("tr")!;
    expect(within(row).getByText("Exists")).toBeTruthy();
    expect(within(row).getByText("This name exists — update it, skip it or rename").className).toContain("text-warn");
    expect(screen.getByText("Nothing selected to import.")).toBeTruthy();
    expect(importButton().disabled).toBe(true);
    // Renamed back: Import returns, the stored choice never changed.
    fireEvent.change(github, { target: { value: "GITHUB" } });
    expect(within(row).getByText("New")).toBeTruthy();
    expect((within(row).getByRole("combobox") as HTMLSelectElement).value).toBe("import");
    // Two rows with one name block the import until one is skipped.
    const note = nameInput("note");
    const noteAction = () => within(note.closest("tr")!).getByRole("combobox") as HTMLSelectElement;
    fireEvent.change(github, { target: { value: "NEWNAME" } });
    fireEvent.change(note, { target: { value: "newname" } });
    fireEvent.change(noteAction(), { target: { value: "import" } });
    expect(screen.getAllByText("Another row uses this name")).toHaveLength(2);
    expect(importButton().disabled).toBe(true);
    fireEvent.change(noteAction(), { target: { value: "skip" } });
    expect(screen.queryByText("Another row uses this name")).toBeNull();
    expect(importButton().disabled).toBe(false);
    // A name starting with a digit or underscore is invalid.
    fireEvent.change(github, { target: { value: "_X" } });
    expect(screen.getByText("Use UPPER_SNAKE_CASE (A–Z, 0–9, _)")).toBeTruthy();
    expect(github.getAttribute("aria-invalid")).toBe("true");
    expect(importButton().disabled).toBe(true);
  });

  it("sets and clears whole groups with the bulk buttons", async () => {
    setup();
    await toPreview();
    fireEvent.change(screen.getByRole("combobox", { name: "Action: MAIL" }), { target: { value: "update" } });
    fireEvent.change(screen.getByRole("combobox", { name: "Action: GITHUB" }), { target: { value: "skip" } });
    fireEvent.click(screen.getByRole("button", { name: "Skip all conflicts" }));
    expect((screen.getByRole("combobox", { name: "Action: MAIL" }) as HTMLSelectElement).value).toBe("skip");
    fireEvent.click(screen.getByRole("button", { name: "Import all" }));
    expect((screen.getByRole("combobox", { name: "Action: GITHUB" }) as HTMLSelectElement).value).toBe("import");
    expect((screen.getByRole("combobox", { name: "Action: MAIL" }) as HTMLSelectElement).value).toBe("skip");
  });

  it("shows the failures of a preview, a commit and a shred in the card's words", async () => {
    const cases: [unknown, string][] = [
      [commandError("import_malformed", "local", "malformed export: not a zip archive"), "The export file is damaged or incomplete: not a zip archive"],
      [commandError("import_malformed", "local", "malformed export: CSV has no password or notes column"),
        "This CSV's columns are not a layout the importer reads. It reads a header row with a password or notes column: a browser's password export (name, url, username, password, note) or a 1Password or Bitwarden CSV export."],
      [commandError("import_malformed", "local", "malformed export: invalid CSV at line 2: a record has more than 1024 fields"),
        "The export file is damaged or incomplete: invalid CSV at line 2: a record has more than 1024 fields"],
      [commandError("import_encrypted", "local"), "This Bitwarden export is encrypted. Export again and choose “.json” (not the encrypted option)."],
      [commandError("locked", "daemon", "vault is locked"), "Vault is locked. Unlock first."],
      // A CSV saved in another encoding than UTF-8 says so, and how to save it again.
      [commandError("import_encoding", "local", "the export is not UTF-8 text (line 2); save it again as UTF-8"),
        "This file is not saved as UTF-8 text, so its letters (such as é or ñ) can't be read. Save it again as UTF-8 — in a spreadsheet choose “CSV UTF-8” when saving — or export it again from your password manager, then import the new file."],
      // The transport's failures are told in words, never as the daemon's raw message.
      [commandError("daemon_unreachable", "not_reachable", "no daemon"),
        "Can't reach the Orvanta daemon. Start it with “zelk install” or “zelkd”, then try again."],
      [commandError("daemon_not_answering", "not_reachable", "no answer within 15 s"),
        "The Orvanta daemon is running but did not answer in time. Restart it with “zelk daemon restart”, then try again."],
      [commandError("message_too_large", "local", "frame too large: 1183463 bytes"),
        "This is more than the daemon can pass in one message (1 MiB). Make it smaller and try again."],
    ];
    for (const [failure, text] of cases) {
      const { shell } = setup({ import_preview: () => { throw failure; } });
      await choose();
      fireEvent.click(screen.getByRole("button", { name: "Preview import" }));
      expect((await screen.findByRole("alert")).textContent).toBe(text);
      expect(screen.getByRole("listitem", { current: "step" }).textContent).toBe("1. Choose file");
      expect(shell.callsOf("list_secrets")).toEqual([]);
      cleanup();
    }

    const { shell } = setup({
      import_commit: () => { throw commandError("import_file_changed", "local"); },
      import_shred_file: () => { throw commandError("shred_failed", "local", "could not delete the file: permission denied"); },
    });
    await toPreview();
    fireEvent.click(importButton());
    expect((await screen.findByRole("alert")).textContent).toBe("The file changed after it was previewed. Preview it again.");
    expect(screen.getByRole("listitem", { current: "step" }).textContent).toBe("2. Review");

    // Rows that did not land: listed with their reasons, no check, no offer to delete the export.
    shell.handlers.import_commit = () => ({
      added: 0, updated: 0, skipped: 0, tag: "imported-2026-12-14",
      failed: [{ name: "GITHUB", code: "already_exists" }, { name: "#9", code: "bad_index" },
        { name: "BIG", code: "message_too_large" }, { name: "SLOW", code: "daemon_not_answering" }, { name: "ODD", code: "made_up" }],
    });
    fireEvent.click(importButton());
    await screen.findByText("5 items were not imported");
    expect(screen.queryByText("Import finished")).toBeNull();
    expect(screen.getAllByRole("listitem").map((li) => li.textContent).slice(-5)).toEqual([
      "GITHUB — a secret with this name exists (or is in the trash)",
      "#9 — this row is not in the file",
      "BIG — too large for the vault (over its 1 MiB limit for one secret)",
      "SLOW — the vault did not answer in time; it may have stored it — check before importing again",
      "ODD — failed (made_up)",
    ]);
    expect(screen.queryByRole("button", { name: "View imported secrets" })).toBeNull();
    expect(screen.queryByRole("button", { name: /Securely delete the file/ })).toBeNull();
    expect(screen.getByText("Keep the export for now")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Import another file" }));

    // Rows stored but not tagged did land: the export may go, and a failed deletion says what to do.
    await toPreview();
    shell.handlers.import_commit = () => ({
      added: 1, updated: 0, skipped: 2, tag: "imported-2026-12-14", failed: [{ name: "GITHUB", code: "tag_failed" }],
    });
    fireEvent.click(importButton());
    await screen.findByText("Import finished");
    expect(screen.getByText("1 added · 0 updated · 2 skipped · 1 with problems")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Securely delete the file/ }));
    expect((await screen.findByRole("alert")).textContent)
      .toBe("The export file could not be deleted. Delete it yourself in your file manager, and empty the Trash if you move it there.");
    expect((screen.getByRole("button", { name: /Securely delete the file/ }) as HTMLButtonElement).disabled).toBe(false);

    fireEvent.click(screen.getByRole("button", { name: "Import another file" }));
    expect(screen.getByRole("listitem", { current: "step" }).textContent).toBe("1. Choose file");
    expect(screen.queryByText("/home/me/export.json")).toBeNull();
  });

  it("marks the rows the vault cannot take, leaves them out of the plan and keeps the export for them", async () => {
    const rows = [item(0, "GITHUB"), item(1, "BIG_NOTE"), item(2, "MAIL", "exists")];
    const { shell } = setup({ import_preview: () => ({ ...preview(rows), too_large: [1] }) });
    await toPreview();
    expect(screen.getByText(/1 item is too large for the vault/)).toBeTruthy();
    expect(screen.getByText("Too large")).toBeTruthy();
    expect(screen.getByText("Over the 1 MiB limit for one secret")).toBeTruthy();
    const bigAction = screen.getByRole("combobox", { name: "Action: BIG_NOTE" }) as HTMLSelectElement;
    expect(Array.from(bigAction.options).map((o) => o.value)).toEqual(["skip"]);
    fireEvent.click(screen.getByRole("button", { name: "Import all" }));
    expect(importButton().textContent).toBe("Import 1 item");
    shell.handlers.import_commit = () => ({ added: 1, updated: 0, skipped: 2, failed: [], tag: "imported-2026-12-14" });
    fireEvent.click(importButton());
    await screen.findByText("1 item was not imported");
    expect((shell.callsOf("import_commit")[0] as { plan: unknown[] }).plan[1]).toEqual(
      { index: 1, action: "skip", name_override: null, space_id: null });
    expect(screen.getByText("too large for the vault (over its 1 MiB limit for one secret)", { exact: false }).textContent)
      .toBe("BIG_NOTE — too large for the vault (over its 1 MiB limit for one secret)");
    expect(screen.queryByRole("button", { name: /Securely delete the file/ })).toBeNull();
    expect(screen.getByText(/still holds the only copy of the item that was not imported/)).toBeTruthy();
  });

  it("keeps the preview's own conflicts and treats the extra lists as empty when they fail", async () => {
    setup({
      list_secrets: () => { throw commandError("internal"); },
      list_deleted_secrets: () => { throw commandError("internal"); },
      space_list: () => { throw "command space_list not found"; },
    });
    await toPreview();
    expect(["New", "Exists", "In trash"].map((s) => screen.getAllByText(s).length)).toEqual([1, 1, 1]);
    // A renamed row is judged against the (empty) lists.
    fireEvent.change(nameInput("mail"), { target: { value: "mail" } });
    expect(screen.getAllByText("New")).toHaveLength(2);
    const space = screen.getByRole("combobox", { name: "Add to Space" }) as HTMLSelectElement;
    expect(Array.from(space.options).map((o) => o.text)).toEqual(["No Space"]);
  });

  it("reads each new file by detection again, and says whether the format was chosen or detected", async () => {
    const { shell } = setup();
    const format = () => (screen.getByRole("combobox", { name: "Format" }) as HTMLSelectElement).value;
    await choose();
    fireEvent.change(screen.getByRole("combobox", { name: "Format" }), { target: { value: "chrome_csv" } });
    fireEvent.click(screen.getByRole("button", { name: "Preview import" }));
    await screen.findByText("3 items ready to import");
    expect(shell.callsOf("import_preview")[0].format).toBe("chrome_csv");
    expect(screen.getByText("Format you chose: Bitwarden JSON")).toBeTruthy();
    expect(screen.queryByText(/Detected format/)).toBeNull();

    // "Choose another file" starts again from automatic detection.
    fireEvent.click(screen.getByRole("button", { name: "Choose another file" }));
    expect(screen.queryByText("/home/me/export.json")).toBeNull();
    expect(format()).toBe("auto");
    await choose();
    fireEvent.click(screen.getByRole("button", { name: "Preview import" }));
    await screen.findByText("Detected format: Bitwarden JSON");
    expect(shell.callsOf("import_preview")[1].format).toBeNull();

    // On the pick step, a format chosen for one file does not carry over to
    // the next one; chosen before the first file, it stays.
    cleanup();
    const second = setup({ "shell:dialog_open": () => "/home/me/first.csv" });
    fireEvent.change(screen.getByRole("combobox", { name: "Format" }), { target: { value: "bitwarden_csv" } });
    fireEvent.click(screen.getByRole("button", { name: /Choose export file/ }));
    await screen.findByText("/home/me/first.csv");
    expect(format()).toBe("bitwarden_csv");
    fireEvent.click(screen.getByRole("button", { name: /Choose export file/ }));
    await screen.findByText("/home/me/first.csv");
    expect(format()).toBe("bitwarden_csv");
    act(() => second.shell.emit("drag-drop", { type: "drop", paths: ["/home/me/second.1pux"] }));
    await screen.findByText("/home/me/second.1pux");
    expect(format()).toBe("auto");
  });

  it("draws only the rows in view of a long review, and reaches, renames and plans the last one", async () => {
    const many = Array.from({ length: 25000 }, (_, i) => item(i, `ROW_${i}`));
    const { shell } = setup({ import_preview: () => preview(many) });
    await choose();
    fireEvent.click(screen.getByRole("button", { name: "Preview import" }));
    await screen.findByText("25,000 items ready to import");
    const drawn = () => screen.getAllByRole("textbox", { name: /^Secret name for / }).map((e) => (e as HTMLInputElement).value);
    expect(drawn()[0]).toBe("ROW_0");
    expect(drawn().length).toBeLessThan(40);

    const scroller = screen.getByTestId("import-review-scroller");
    act(() => {
      scroller.scrollTop = 25000 * 80;
      fireEvent.scroll(scroller);
    });
    expect(drawn().at(-1)).toBe("ROW_24999");
    expect(drawn().length).toBeLessThan(40);
    fireEvent.change(nameInput("row_24999"), { target: { value: "last_one" } });
    expect(nameInput("row_24999").value).toBe("LAST_ONE");

    // Back at the top, the first row kept its state while it was not drawn.
    fireEvent.change(nameInput("row_24998"), { target: { value: "skip me" } });
    act(() => {
      scroller.scrollTop = 0;
      fireEvent.scroll(scroller);
    });
    expect(drawn()[0]).toBe("ROW_0");
    fireEvent.change(screen.getByRole("combobox", { name: "Action: ROW_0" }), { target: { value: "skip" } });
    // "SKIP ME" is not a valid name: the import waits until it is fixed.
    expect(importButton().disabled).toBe(true);
    act(() => {
      scroller.scrollTop = 25000 * 80;
      fireEvent.scroll(scroller);
    });
    fireEvent.change(nameInput("row_24998"), { target: { value: "ROW_24998" } });
    expect(importButton().textContent).toBe("Import 24,999 items");
    fireEvent.click(importButton());
    await screen.findByText("Import finished");
    const plan = shell.callsOf("import_commit")[0].plan as { index: number; action: string; name_override: string | null }[];
    expect(plan).toHaveLength(25000);
    expect(plan[0]).toMatchObject({ index: 0, action: "skip" });
    expect(plan[24998]).toMatchObject({ index: 24998, action: "add", name_override: null });
    expect(plan[24999]).toMatchObject({ index: 24999, action: "add", name_override: "LAST_ONE" });
  });

  it("runs with the keyboard alone", async () => {
    const user = userEvent.setup();
    const { shell } = setup();
    await user.tab();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: /Choose export file/ }));
    await user.keyboard("{Enter}");
    await screen.findByText("/home/me/export.json");
    await user.tab();
    expect(document.activeElement).toBe(screen.getByRole("combobox", { name: "Format" }));
    await user.tab();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Preview import" }));
    await user.keyboard("{Enter}");
    await screen.findByText("3 items ready to import");
    await user.click(nameInput("github"));
    await user.keyboard("{Control>}a{/Control}renamed_one");
    expect(nameInput("github").value).toBe("RENAMED_ONE");
    await user.tab();
    expect(document.activeElement).toBe(screen.getByRole("combobox", { name: "Action: RENAMED_ONE" }));
    importButton().focus();
    await user.keyboard("{Enter}");
    await screen.findByText("Import finished");
    expect((shell.callsOf("import_commit")[0].plan as { name_override: string | null }[])[0].name_override).toBe("RENAMED_ONE");
  });
});
