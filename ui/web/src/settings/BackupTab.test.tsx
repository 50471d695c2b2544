import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { commandError, installShell, type Handler } from "../test/fakeShell";
import { BackupTab } from "./BackupTab";
import { defaultBackupName } from "./passphrase";
import { renderAt } from "./testing";

function setup(handlers: Record<string, Handler> = {}, unlocked: boolean | null = true, onDone = vi.fn()) {
  const shell = installShell({
    "shell:downloads_dir": () => "/home/me/Downloads",
    "shell:path_join": (a) => (a.parts as string[]).join("/"),
    backup_export: () => null,
    backup_import: () => ({ added: 2, overwritten: 0, skipped: 1 }),
    rotate_passphrase: () => null,
    ...handlers,
  });
  renderAt(<BackupTab unlocked={unlocked} onDone={onDone} />);
  return shell;
}

const card = (name: string) => screen.getByRole("region", { name });
const type = (el: HTMLElement, value: string) => fireEvent.change(el, { target: { value } });

afterEach(() => vi.useRealTimers());

describe("Backup tab", () => {
  it("shows a checking card, and for a locked vault only the locked card", () => {
    setup({}, null);
    expect(screen.getByText("Checking vault…")).toBeTruthy();
  });

  it("offers only the way to unlock while the vault is locked", () => {
    setup({}, false);
    expect(screen.queryByRole("region", { name: "Export backup" })).toBeNull();
    expect(screen.queryByRole("region", { name: "Import backup" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Go to unlock" }));
    expect(screen.getByTestId("where").textContent).toBe("/");
  });

  it("lists what is missing before an export can run", async () => {
    setup();
    const exp = card("Export backup");
    const dest = within(exp).getByLabelText("Destination") as HTMLInputElement;
    await waitFor(() => expect(dest.value).toBe(`/home/me/Downloads/${defaultBackupName()}`));
    const button = within(exp).getByRole("button", { name: "Export backup" });
    const [pass, confirm] = [within(exp).getByLabelText("Backup passphrase (min 8 chars)"), within(exp).getByLabelText("Confirm passphrase")];
    type(pass, "1234567");
    expect(within(exp).getByText("Still need to: enter a passphrase (min 8 chars).")).toBeTruthy();
    expect(button).toHaveProperty("disabled", true);
    type(pass, "12345678");
    expect(within(exp).getByText("Still need to: confirm the passphrase.")).toBeTruthy();
    expect(within(exp).queryByText("Does not match")).toBeNull();
    type(confirm, "1234567x");
    expect(within(exp).getByText("Does not match")).toBeTruthy();
    type(confirm, "12345678");
    expect(within(exp).queryByText(/Still need to/)).toBeNull();
    expect(button).toHaveProperty("disabled", false);
  });

  it("asks for a destination when the Downloads folder is unknown, and takes one from the save dialog", async () => {
    const shell = setup({ "shell:downloads_dir": () => { throw "no downloads"; }, "shell:dialog_save": () => "/tmp/x.zelkbackup" });
    const exp = card("Export backup");
    await waitFor(() => expect(within(exp).getByText("Still need to: pick a destination file · enter a passphrase (min 8 chars).")).toBeTruthy());
    fireEvent.click(within(exp).getByRole("button", { name: "Choose…" }));
    await waitFor(() => expect((within(exp).getByLabelText("Destination") as HTMLInputElement).value).toBe("/tmp/x.zelkbackup"));
    expect(shell.callsOf("shell:dialog_save")).toEqual([{
      title: "Save Orvanta backup", defaultPath: defaultBackupName(), filters: [{ name: "Orvanta backup", extensions: ["zelkbackup", "json"] }],
    }]);
  });

  it("generates a passphrase into both fields and drops it once either is edited", async () => {
    setup();
    const exp = card("Export backup");
    fireEvent.click(within(exp).getByRole("button", { name: "Generate strong passphrase" }));
    const pass = within(exp).getByLabelText("Backup passphrase (min 8 chars)") as HTMLInputElement;
    const confirm = within(exp).getByLabelText("Confirm passphrase") as HTMLInputElement;
    expect(pass.value).toMatch(/^[a-z]+-[a-z]+-[a-z]+-[a-z]+[0-9]{2}[!@#$%^&*?]$/);
    expect(confirm.value).toBe(pass.value);
    const line = within(exp).getByTestId("generated-passphrase");
    expect(within(line).getByText("•".repeat(Math.min(20, pass.value.length)))).toBeTruthy();
    fireEvent.click(within(line).getByRole("button", { name: "Show" }));
    expect(within(line).getByText(pass.value)).toBeTruthy();
    const value = pass.value;
    type(pass, `${value}x`);
    expect(within(exp).queryByTestId("generated-passphrase")).toBeNull();
    type(pass, value);
    expect(within(exp).queryByTestId("generated-passphrase")).toBeNull();
  });

  it("exports with Touch ID reason and force, then clears the fields", async () => {
    const onDone = vi.fn();
    const shell = setup({}, true, onDone);
    const exp = card("Export backup");
    await waitFor(() => expect((within(exp).getByLabelText("Destination") as HTMLInputElement).value).not.toBe(""));
    type(within(exp).getByLabelText("Backup passphrase (min 8 chars)"), "long enough");
    type(within(exp).getByLabelText("Confirm passphrase"), "long enough");
    fireEvent.click(within(exp).getByRole("button", { name: "Export backup" }));
    const dest = `/home/me/Downloads/${defaultBackupName()}`;
    expect(await within(exp).findByText(`Backup written to ${dest}`)).toBeTruthy();
    expect(shell.callsOf("backup_export")).toEqual([{ dest, backupPassphrase: "long enough", force: true, reason: "Export Orvanta backup" }]);
    expect((within(exp).getByLabelText("Backup passphrase (min 8 chars)") as HTMLInputElement).value).toBe("");
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it.each([
    [commandError("locked", "daemon", "vault locked"), "Vault is locked. Unlock first."],
    [commandError("biometrics_failed", "daemon", "authentication denied"), "Orvanta could not confirm that it is you. Try again."],
    [commandError("biometrics_failed", "daemon", "local authentication not available: polkit is not running"), /needs polkit and an authentication agent, and none answers here\. Install them/],
  ])("shows a failed export and keeps the passphrase (%j)", async (err, text) => {
    setup({ backup_export: () => { throw err; } });
    const exp = card("Export backup");
    await waitFor(() => expect((within(exp).getByLabelText("Destination") as HTMLInputElement).value).not.toBe(""));
    type(within(exp).getByLabelText("Backup passphrase (min 8 chars)"), "long enough");
    type(within(exp).getByLabelText("Confirm passphrase"), "long enough");
    fireEvent.click(within(exp).getByRole("button", { name: "Export backup" }));
    expect((await within(exp).findByRole("alert")).textContent).toMatch(text);
    expect((within(exp).getByLabelText("Backup passphrase (min 8 chars)") as HTMLInputElement).value).toBe("long enough");
  });

  it("imports with the chosen collision policy and reports the counts", async () => {
    const shell = setup({ "shell:dialog_open": () => "/home/me/old.zelkbackup" });
    const imp = card("Import backup");
    expect(within(imp).getByText("Still need to: pick a backup file · enter the backup passphrase.")).toBeTruthy();
    expect(within(imp).getByText("Abort on the first existing name.")).toBeTruthy();
    fireEvent.click(within(imp).getByRole("button", { name: "Overwrite" }));
    expect(within(imp).getByText("Replace existing records with the backup versions.").className).toContain("text-warn");
    fireEvent.click(within(imp).getByRole("button", { name: "Choose…" }));
    await waitFor(() => expect((within(imp).getByLabelText("Backup file") as HTMLInputElement).value).toBe("/home/me/old.zelkbackup"));
    type(within(imp).getByLabelText("Backup passphrase"), "x");
    fireEvent.click(within(imp).getByRole("button", { name: "Import backup" }));
    expect(await within(imp).findByText("Added 2, overwritten 0, skipped 1.")).toBeTruthy();
    expect(shell.callsOf("backup_import")).toEqual([{ src: "/home/me/old.zelkbackup", backupPassphrase: "x", onConflict: "overwrite", reason: "Import Orvanta backup" }]);
    expect(shell.callsOf("shell:dialog_open")[0]).toMatchObject({ title: "Open Orvanta backup", multiple: false });
    expect((within(imp).getByLabelText("Backup passphrase") as HTMLInputElement).value).toBe("");
  });

  it("rotates the passphrase and goes to the lock screen after 1.2 seconds", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const shell = setup();
    const rot = card("Rotate vault passphrase");
    type(within(rot).getByLabelText("New passphrase (min 8 chars)"), "new-pass-1");
    type(within(rot).getByLabelText("Confirm new passphrase"), "new-pass-1");
    fireEvent.click(within(rot).getByRole("button", { name: "Rotate passphrase" }));
    expect(await within(rot).findByText("Passphrase rotated. Vault locked — unlock with the new passphrase.")).toBeTruthy();
    expect(shell.callsOf("rotate_passphrase")).toEqual([{ newPassphrase: "new-pass-1", reason: "Rotate Orvanta vault passphrase" }]);
    await act(() => vi.advanceTimersByTimeAsync(1100));
    expect(screen.getByTestId("where").textContent).toBe("/settings");
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(screen.getByTestId("where").textContent).toBe("/");
  });

  it("does not navigate when the tab is left before the rotation delay ends", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    installShell({ rotate_passphrase: () => null, "shell:downloads_dir": () => "/d", "shell:path_join": () => "/d/x" });
    function Leavable() {
      const [shown, setShown] = useState(true);
      return (
        <>
          <button type="button" onClick={() => setShown(false)}>leave</button>
          {shown && <BackupTab unlocked onDone={() => undefined} />}
        </>
      );
    }
    renderAt(<Leavable />);
    const rot = card("Rotate vault passphrase");
    type(within(rot).getByLabelText("New passphrase (min 8 chars)"), "new-pass-1");
    type(within(rot).getByLabelText("Confirm new passphrase"), "new-pass-1");
    fireEvent.click(within(rot).getByRole("button", { name: "Rotate passphrase" }));
    await within(rot).findByText(/Passphrase rotated/);
    fireEvent.click(screen.getByRole("button", { name: "leave" }));
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(screen.getByTestId("where").textContent).toBe("/settings");
  });
});
