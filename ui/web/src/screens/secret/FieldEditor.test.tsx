import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../../i18n";
import type { SecretMeta } from "../../lib/types";
import { commandError, installShell, type Handler } from "../../test/fakeShell";
import type { RevealCopy } from "../../widgets/useRevealCopy";
import { FieldEditor } from "./FieldEditor";

const secret: SecretMeta = {
  name: "GH_LOGIN",
  kind: "login",
  fields: [{ name: "username", kind: "text", label: "User" }, { name: "recovery", kind: "note" }],
};
const template = {
  primary_label_key: "secrets.field.password",
  primary_multiline: false,
  fields: [
    { slug: "username", kind: "text", label_key: "secrets.field.username", optional: false, present: true },
    { slug: "url", kind: "url", label_key: "secrets.field.url", optional: true, present: false },
    { slug: "otp", kind: "totp", label_key: "secrets.field.otp", optional: true, present: false },
  ],
  missing_required: [],
};

function reveal(over: Partial<RevealCopy> = {}): RevealCopy {
  return {
    reveal: null, copy: null, pendingCaptureOverride: null,
    onReveal: vi.fn(async () => {}), onHide: vi.fn(), onCopy: vi.fn(async () => {}),
    onConfirmCaptureOverride: vi.fn(async () => {}), cancelCaptureOverride: vi.fn(),
    ...over,
  };
}

function setup(handlers: Record<string, Handler> = {}, props: { secret?: SecretMeta; reveal?: RevealCopy; initialAddField?: string } = {}) {
  const shell = installShell({ field_template: () => template, ...handlers });
  const onChanged = vi.fn(async () => {});
  const onError = vi.fn();
  render(
    <I18nProvider>
      <FieldEditor secret={props.secret ?? secret} reveal={props.reveal ?? reveal()} onChanged={onChanged} onError={onError}
        initialAddField={props.initialAddField} />
    </I18nProvider>,
  );
  return { shell, onChanged, onError };
}

describe("FieldEditor", () => {
  it("lists the primary value and fields concealed, with folded optional suggestions", async () => {
    setup();
    expect(await screen.findByText("Password")).toBeTruthy();
    expect(screen.getByText("User")).toBeTruthy();
    expect(screen.getAllByLabelText("Value hidden")).toHaveLength(3);
    fireEvent.click(screen.getByRole("button", { name: "2 more optional" }));
    expect(screen.getByRole("button", { name: /Website URL/ })).toBeTruthy();
  });

  it("shows a revealed value and a live code in halves", async () => {
    const r = reveal({ reveal: { name: "GH_LOGIN", field: "username", value: "octo", expiresAt: Date.now() + 10_000 } });
    setup({}, { reveal: r });
    expect(await screen.findByTestId("revealed-value")).toHaveProperty("textContent", "octo");
    expect(screen.getByText("10s")).toBeTruthy();
    const totp = reveal({ reveal: { name: "GH_LOGIN", field: "recovery", value: "1234567", expiresAt: Date.now() + 10_000, totpPeriod: 30, totpExpiresAt: Date.now() + 20_000 } });
    render(<I18nProvider><FieldEditor secret={secret} reveal={totp} onChanged={vi.fn(async () => {})} onError={vi.fn()} /></I18nProvider>);
    expect(screen.getByTestId("totp-code").textContent).toBe("1234567");
    expect(screen.getByTestId("totp-code").childNodes[0].textContent).toBe("1234");
  });

  it("adds a field from a template suggestion", async () => {
    const { shell, onChanged } = setup({ set_secret_field: () => secret });
    fireEvent.click(await screen.findByRole("button", { name: "2 more optional" }));
    fireEvent.click(screen.getByRole("button", { name: /Website URL/ }));
    fireEvent.change(screen.getByLabelText("Value"), { target: { value: "https://gh.test" } });
    fireEvent.click(screen.getByRole("button", { name: "Add field" }));
    await waitFor(() => expect(onChanged).toHaveBeenCalled());
    expect(shell.callsOf("set_secret_field")).toEqual([{ name: "GH_LOGIN", field: "url", kind: "url", label: "Website URL", value: "https://gh.test" }]);
  });

  it("adds a field of the person's own: the identifier follows the label until one is typed", async () => {
    const { shell, onChanged } = setup({ set_secret_field: () => secret });
    fireEvent.click(await screen.findByRole("button", { name: "Add field" }));
    const label = screen.getByPlaceholderText("Username / email");
    const id = screen.getByPlaceholderText("field name (e.g. username)") as HTMLInputElement;
    const add = () => screen.getAllByRole("button", { name: "Add field" }).at(-1) as HTMLButtonElement;
    for (const [typed, want] of [["Recovery e-mail", "recovery_e_mail"], ["  Contraseña 2 ", "contrasena_2"], ["", ""]]) {
      fireEvent.change(label, { target: { value: typed } });
      expect(id.value).toBe(want);
    }
    // Entered by a click while it follows the label, the identifier is
    // selected whole, so that what is typed replaces it.
    fireEvent.change(label, { target: { value: "Backups" } });
    fireEvent.mouseDown(id);
    id.focus();
    expect(fireEvent.mouseUp(id)).toBe(false);
    expect([id.selectionStart, id.selectionEnd]).toEqual([0, "backups".length]);
    fireEvent.change(id, { target: { value: "backup" } });
    fireEvent.change(label, { target: { value: "Backup mail" } });
    expect(id.value).toBe("backup");
    expect(add().disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Value"), { target: { value: "me@example.com" } });
    fireEvent.click(add());
    await waitFor(() => expect(onChanged).toHaveBeenCalled());
    expect(shell.callsOf("set_secret_field")).toEqual([{ name: "GH_LOGIN", field: "backup", kind: "password", label: "Backup mail", value: "me@example.com" }]);
  });

  it("offers each row's own placeholder in its menu, the primary value's without a field", async () => {
    setup();
    const menus = await screen.findAllByRole("button", { name: "More actions" });
    fireEvent.click(menus[0]);
    expect(screen.getByTestId("menu-placeholder").textContent).toBe("{{GH_LOGIN}}");
    fireEvent.click(menus[0]);
    fireEvent.click(screen.getAllByRole("button", { name: "More actions" })[1]);
    expect(screen.getByTestId("menu-placeholder").textContent).toBe("{{GH_LOGIN.username}}");
  });

  it("opens the add form for an initial field it lacks, and nothing for one it has", async () => {
    setup({}, { initialAddField: "otp" });
    expect(await screen.findByDisplayValue("2FA secret (TOTP)")).toBeTruthy();
    expect(screen.getByText(/otpauth/)).toBeTruthy();
    setup({}, { initialAddField: "username" });
    await act(async () => {});
    expect(screen.getAllByRole("button", { name: "Add field" })).toHaveLength(2);
  });

  it("reloads the secret when a save fails half-way, and leaves the stale drafts", async () => {
    const { shell, onChanged, onError } = setup({
      remove_secret_field: () => secret,
      edit_secret_field: () => { throw commandError("not_found", "daemon", "no such field"); },
    });
    fireEvent.click(await screen.findByRole("button", { name: "Edit fields" }));
    fireEvent.click(screen.getAllByRole("button", { name: "Remove field" })[1]);
    fireEvent.change(screen.getAllByLabelText("Identifier")[0], { target: { value: "login" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(onChanged).toHaveBeenCalledTimes(1));
    expect(shell.calls.map((c) => c.cmd).filter((c) => c !== "field_template")).toEqual(["remove_secret_field", "edit_secret_field"]);
    expect(onError).toHaveBeenLastCalledWith("That is no longer in the vault. Refresh the list to see what is there now.");
    expect(screen.queryByText("Editing")).toBeNull();
  });

  it("stays in edit mode when the first step fails, and reloads", async () => {
    const { onChanged } = setup({ edit_secret_field: () => { throw commandError("internal"); } });
    fireEvent.click(await screen.findByRole("button", { name: "Edit fields" }));
    fireEvent.change(screen.getAllByLabelText("Label")[0], { target: { value: "" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(onChanged).toHaveBeenCalled());
    expect(screen.getByText("Editing")).toBeTruthy();
  });

  it("asks before discarding changes, not after a row was moved back", async () => {
    setup();
    fireEvent.click(await screen.findByRole("button", { name: "Edit fields" }));
    const grip = screen.getByRole("button", { name: "Reorder User, position 1 of 2" });
    fireEvent.keyDown(grip, { key: "ArrowDown" });
    expect(screen.getByText("User moved to position 2 of 2")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.getByText("Discard your changes to these fields?")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Keep editing" }));
    fireEvent.keyDown(screen.getByRole("button", { name: "Reorder User, position 2 of 2" }), { key: "ArrowUp" });
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByText("Editing")).toBeNull();
  });

  it("replaces the value only when typed twice alike, and offers no generator for an API key", async () => {
    const { shell, onChanged } = setup({ update_secret_value: () => null, field_template: () => ({ ...template, fields: [] }) },
      { secret: { ...secret, kind: "api_key" } });
    fireEvent.click(await screen.findByRole("button", { name: "Change value" }));
    fireEvent.change(screen.getByLabelText("New value"), { target: { value: "abc" } });
    fireEvent.change(screen.getByLabelText("Repeat it"), { target: { value: "abd" } });
    expect(screen.getByText("The two values don't match.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Replace value" })).toHaveProperty("disabled", true);
    expect(screen.queryByText("Generate one instead")).toBeNull();
    fireEvent.change(screen.getByLabelText("Repeat it"), { target: { value: "abc" } });
    fireEvent.click(screen.getByRole("button", { name: "Replace value" }));
    await waitFor(() => expect(onChanged).toHaveBeenCalled());
    expect(shell.callsOf("update_secret_value")).toEqual([{ name: "GH_LOGIN", value: "abc" }]);
  });

  it("lists and restores previous values after confirming", async () => {
    let n = 0;
    const { shell, onChanged } = setup({
      secret_history_list: () => (n++ === 0 ? [{ index: 0, replaced_at: "2026-01-02T10:00:00Z", length: 12 }] : []),
      secret_history_restore: () => secret,
    });
    fireEvent.click(await screen.findByRole("button", { name: "Previous values" }));
    fireEvent.click(await screen.findByRole("button", { name: "Restore" }));
    expect(screen.getByText("Restore a previous value?")).toBeTruthy();
    fireEvent.click(screen.getAllByRole("button", { name: "Restore" }).at(-1)!);
    await waitFor(() => expect(screen.getByText("No previous values yet.")).toBeTruthy());
    expect(shell.callsOf("secret_history_restore")).toEqual([{ name: "GH_LOGIN", index: 0 }]);
    expect(onChanged).toHaveBeenCalled();
  });
});

describe("FieldEditor value generation", () => {
  it("generates a login's value in the back end from length 24, unset options as null", async () => {
    const { shell, onChanged } = setup({ generate_and_replace_secret_value: () => null });
    fireEvent.click(await screen.findByRole("button", { name: "Change value" }));
    fireEvent.click(screen.getByRole("button", { name: "Generate one instead" }));
    expect(screen.getByText(/never passes through this window/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Generate and replace" }));
    await waitFor(() => expect(onChanged).toHaveBeenCalled());
    expect(shell.callsOf("generate_and_replace_secret_value")).toEqual([
      { name: "GH_LOGIN", length: 24, lowercase: null, uppercase: null, digits: null, symbols: null, style: null, words: null },
    ]);
  });
});
