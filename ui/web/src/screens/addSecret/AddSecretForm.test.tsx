import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { I18nProvider } from "../../i18n";
import { commandError, installShell, type Handler } from "../../test/fakeShell";
import { toast } from "../../widgets/toast";
import { AddSecretForm, type AddSecretFormProps } from "./AddSecretForm";

function setup(handlers: Record<string, Handler> = {}, props: Partial<AddSecretFormProps> = {}) {
  const shell = installShell({ add_secret_with_fields: () => null, ...handlers });
  const onClose = vi.fn();
  const onAdded = vi.fn();
  render(
    <I18nProvider>
      <AddSecretForm onClose={onClose} onAdded={onAdded} existingNames={["TAKEN"]} {...props} />
    </I18nProvider>,
  );
  return { shell, onClose, onAdded };
}

const pick = (title: string) => fireEvent.click(screen.getByRole("button", { name: new RegExp(`^${title}`) }));
const nameBox = () => screen.getByPlaceholderText("GITHUB_TOKEN") as HTMLInputElement;
const type = (el: HTMLElement, value: string) => fireEvent.change(el, { target: { value } });
const submitButton = () => screen.getByRole("button", { name: /^(Store secret|Generate and store)$/ }) as HTMLButtonElement;
const submit = async () => {
  await act(async () => {
    fireEvent.click(submitButton());
  });
};

beforeEach(() => {
  toast.reset();
  localStorage.clear();
});

describe("AddSecretForm", () => {
  it("starts at the kind picker and changes type back to it, dropping the rows", () => {
    setup();
    expect(screen.getByText("What are you adding?")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Store secret" })).toBeNull();
    pick("Database");
    expect(screen.getAllByTestId("field-row")).toHaveLength(2);
    type(nameBox(), "PG");
    fireEvent.click(screen.getByRole("button", { name: "Change type" }));
    expect(screen.getByText("What are you adding?")).toBeTruthy();
    pick("Token");
    expect(screen.queryAllByTestId("field-row")).toHaveLength(0);
    expect(nameBox().value).toBe("PG");
  });

  it("upper-cases the name and checks it against the rule and the names in use", () => {
    setup();
    pick("Token");
    type(screen.getByPlaceholderText("Paste or type the secret value"), "v");
    type(nameBox(), "github_token");
    expect(nameBox().value).toBe("GITHUB_TOKEN");
    expect(submitButton().disabled).toBe(false);
    type(nameBox(), "1token");
    expect(screen.getByText("Uppercase letters, digits and underscores; must start with a letter.")).toBeTruthy();
    expect(submitButton().disabled).toBe(true);
    type(nameBox(), "taken");
    expect(screen.getByText("A secret with this name already exists — rotate it instead.")).toBeTruthy();
    expect(submitButton().disabled).toBe(true);
  });

  it("refuses a login without its username before sending anything", async () => {
    const { shell } = setup();
    pick("Login");
    type(nameBox(), "SITE");
    type(screen.getByPlaceholderText("Paste or type the secret value"), "pw");
    await submit();
    expect(screen.getByText("Username / email is required for this type.")).toBeTruthy();
    expect(screen.getAllByText("Fill in the required fields before saving.").length).toBeGreaterThan(0);
    expect(shell.callsOf("add_secret_with_fields")).toEqual([]);
  });

  it("sends a stored secret with its fields and metadata, then closes with a toast", async () => {
    const { shell, onAdded, onClose } = setup({}, { spaces: [{ id: "sp1", name: "Work" }], defaultSpaceId: "sp1" });
    pick("Login");
    type(nameBox(), "stripe_login");
    type(screen.getByPlaceholderText("Paste or type the secret value"), "sk_live_abc");
    type(screen.getByLabelText("Username / email"), "ops@example.com");
    fireEvent.click(screen.getByRole("button", { name: "Website URL" }));
    type(screen.getByPlaceholderText("https://"), "https://dashboard.stripe.com");
    fireEvent.click(screen.getByRole("button", { name: "Add field" }));
    type(screen.getByLabelText("field name (e.g. username)"), "API Key!");
    type(screen.getByLabelText("api_key_"), "k-1");
    type(screen.getByLabelText("Tags"), "CI, ci billing x/y");
    expect(within(screen.getByRole("list", { name: "Tags" })).getAllByRole("listitem").map((li) => li.textContent)).toEqual(["#ci", "#billing", "#x/y"]);
    // The value's prefix suggests the provider; picking it makes it the secret's.
    fireEvent.focus(screen.getByRole("combobox", { name: "Provider (optional)" }));
    fireEvent.mouseDown(within(screen.getByRole("group", { name: "Detected" })).getByRole("option"));
    type(screen.getByLabelText("Rotation reminder"), "90");
    type(screen.getByLabelText("Notes"), "  ");
    fireEvent.click(screen.getByRole("checkbox"));
    await submit();

    expect(shell.callsOf("add_secret_with_fields")).toEqual([{
      name: "STRIPE_LOGIN",
      kind: "login",
      scope: null,
      purpose: null,
      value: "sk_live_abc",
      generate: null,
      fields: [
        { slug: "username", kind: "text", label: "Username / email", value: "ops@example.com" },
        { slug: "url", kind: "url", label: "Website URL", value: "https://dashboard.stripe.com" },
        { slug: "api_key_", kind: "password", label: null, value: "k-1" },
      ],
      neverReveal: true,
      metadata: {
        tags: ["ci", "billing", "x/y"], notes: null, env: null, tier: null, provider: "stripe", client: null, project: null,
        rotation_days: 90, space_id: "sp1",
      },
    }]);
    expect(toast.list().map((t) => t.message)).toEqual(["Stored STRIPE_LOGIN"]);
    expect(onAdded).toHaveBeenCalledWith("STRIPE_LOGIN");
    expect(onClose).toHaveBeenCalled();
  });

  it("generates in the back end: no value sent, all seven options, and an empty value after switching back", async () => {
    const { shell } = setup();
    pick("Password");
    type(nameBox(), "DB_PASS");
    type(screen.getByPlaceholderText("Paste or type the secret value"), "typed");
    fireEvent.click(screen.getByRole("radio", { name: /Generate in backend/ }));
    expect(screen.getByText("143-bit entropy")).toBeTruthy();
    fireEvent.click(screen.getByRole("radio", { name: "Passphrase" }));
    expect(screen.getByText("78-bit entropy")).toBeTruthy();
    fireEvent.click(screen.getByRole("radio", { name: /Paste value/ }));
    expect((screen.getByPlaceholderText("Paste or type the secret value") as HTMLTextAreaElement).value).toBe("");
    fireEvent.click(screen.getByRole("radio", { name: /Generate in backend/ }));
    await submit();
    const [sent] = shell.callsOf("add_secret_with_fields");
    expect(sent.value).toBeNull();
    expect(sent.generate).toEqual({ style: "passphrase", length: 24, lowercase: true, uppercase: true, digits: true, symbols: false, words: 6 });
    expect(toast.list().map((t) => t.message)).toEqual(["Generated and stored DB_PASS"]);
  });

  it.each([
    ["create_rolled_back", "The item could not be finished, so it was moved to the Trash instead of being left half-configured (set_inventory failed). Restore or purge it from Settings → Trash to reuse the name."],
    ["create_incomplete", "The item was created but not fully configured, and it could not be rolled back (set_inventory failed). Review it before relying on it."],
    ["missing_required_fields", "Fill in the required fields before saving."],
    ["already_exists", "A secret with that name already exists. Choose another name."],
  ])("shows the refusal %s and keeps the inputs", async (code, text) => {
    const { onClose } = setup({ add_secret_with_fields: () => { throw commandError(code, "daemon", "set_inventory failed"); } });
    pick("Token");
    type(nameBox(), "TOK");
    type(screen.getByPlaceholderText("Paste or type the secret value"), "v");
    await submit();
    expect(screen.getByRole("alert").textContent).toBe(text);
    expect(nameBox().value).toBe("TOK");
    expect(submitButton().disabled).toBe(false);
    expect(onClose).not.toHaveBeenCalled();
  });

  it("shows the strength of a typed password and masks it until shown", () => {
    setup();
    pick("Password");
    const value = () => screen.getByPlaceholderText("Paste or type the secret value");
    expect(value().getAttribute("data-masked")).toBe("true");
    type(value(), "abcdefgh");
    expect(screen.getByText("38-bit entropy")).toBeTruthy();
    expect(screen.getByText("Weak")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Show value" }));
    expect(value().getAttribute("data-masked")).toBe("false");
    expect((value() as HTMLTextAreaElement).value).toBe("abcdefgh");
  });

  // Masked, the value is a password field whatever its lines (what an
  // accessibility client reads of it is nothing); its lines survive masking
  // and showing both ways.
  it.each([
    ["Password", "one line"],
    ["SSH key", "two\nlines\n"],
  ])("keeps a %s value in a password field until shown", async (kind, text) => {
    const { shell } = setup();
    pick(kind);
    type(nameBox(), "K");
    const value = () => screen.getByPlaceholderText("Paste or type the secret value") as HTMLInputElement;
    type(value(), text.replaceAll("\n", "\u2028"));
    expect(value().tagName).toBe("INPUT");
    expect(value().type).toBe("password");
    expect(value().value).toBe(text.replaceAll("\n", "\u2028"));
    fireEvent.click(screen.getByRole("button", { name: "Show value" }));
    expect(value().tagName).toBe("TEXTAREA");
    expect(value().value).toBe(text);
    fireEvent.click(screen.getByRole("button", { name: "Hide value" }));
    expect(value().type).toBe("password");
    expect(value().value).toBe(text.replaceAll("\n", "\u2028"));
    await submit();
    expect((shell.callsOf("add_secret_with_fields")[0] as { value: string }).value).toBe(text);
  });

  it("cancels: closes without sending", () => {
    const { shell, onClose } = setup();
    pick("Token");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onClose).toHaveBeenCalled();
    expect(shell.calls).toEqual([]);
  });
});
