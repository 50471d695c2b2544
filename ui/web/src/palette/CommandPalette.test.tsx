import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { MemoryRouter, Route, Routes, useLocation } from "react-router-dom";
import { I18nProvider } from "../i18n";
import { installShell, unlockedStatus } from "../test/fakeShell";
import { VaultStatusProvider } from "../vault/VaultStatusProvider";
import { CommandPalette } from "./CommandPalette";

function Where() {
  const l = useLocation();
  return <output data-testid="where">{l.pathname + l.hash + (l.state ? JSON.stringify(Object.keys(l.state as object)) : "")}</output>;
}

function setup() {
  const shell = installShell({
    vault_status: () => unlockedStatus,
    list_secrets: () => [
      { name: "go-secrets-key", kind: "token", tags: [] },
      { name: "lockbox", kind: "password", tags: [] },
      { name: "other", kind: "env", tags: [] },
    ],
    vault_lock: () => null,
    quick_access_toggle: () => null,
  });
  const onClose = vi.fn();
  render(
    <I18nProvider>
      <MemoryRouter initialEntries={["/"]}>
        <VaultStatusProvider>
          <Routes>
            <Route path="*" element={<Where />} />
          </Routes>
          <CommandPalette open onClose={onClose} />
        </VaultStatusProvider>
      </MemoryRouter>
    </I18nProvider>,
  );
  return { shell, onClose, input: screen.getByRole("combobox", { name: "Command palette" }) };
}

const rowLabels = () => screen.getAllByRole("option").map((o) => o.textContent);

describe("command palette", () => {
  it("lists the ten actions with an empty query", () => {
    setup();
    expect(screen.getAllByRole("option")).toHaveLength(10);
    expect(rowLabels()[0]).toContain("New secret");
    expect(rowLabels()[9]).toContain("Toggle light / dark theme");
  });

  it("matches actions on every word and secrets by the search language", async () => {
    const { input } = setup();
    fireEvent.change(input, { target: { value: "go sec" } });
    await waitFor(() => expect(rowLabels()).toHaveLength(2));
    expect(rowLabels()[0]).toContain("Go to Secrets");
    expect(rowLabels()[1]).toContain("go-secrets-key");

    fireEvent.change(input, { target: { value: "lock" } });
    await waitFor(() => expect(rowLabels()).toHaveLength(2));
    expect(rowLabels()[0]).toContain("Lock vault");
    expect(rowLabels()[1]).toContain("lockbox");

    fireEvent.change(input, { target: { value: "zzz" } });
    await screen.findByText("Nothing matches.");
    fireEvent.keyDown(input, { key: "Enter" });
  });

  it("moves without wrapping and runs the highlighted row after closing", async () => {
    const { input, onClose } = setup();
    fireEvent.keyDown(input, { key: "ArrowUp" });
    expect(input.getAttribute("aria-activedescendant")).toBe("palette-row-0");
    fireEvent.keyDown(input, { key: "ArrowDown" });
    fireEvent.keyDown(input, { key: "ArrowDown" });
    expect(input.getAttribute("aria-activedescendant")).toBe("palette-row-2");
    fireEvent.keyDown(input, { key: "Enter" });
    expect(onClose).toHaveBeenCalled();
    // Row 2 is "Go to Status".
    expect(screen.getByTestId("where").textContent).toBe("/");
    fireEvent.keyDown(input, { key: "ArrowUp" });
    fireEvent.keyDown(input, { key: "ArrowUp" });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(screen.getByTestId("where").textContent).toBe('/secrets["newSecret"]');
  });

  it("opens a secret's page with its name encoded", async () => {
    const { input } = setup();
    fireEvent.change(input, { target: { value: "go-secrets" } });
    const row = await screen.findByText("go-secrets-key");
    fireEvent.click(row);
    expect(screen.getByTestId("where").textContent).toBe("/secrets/go-secrets-key");
  });

  it("runs the quick-access and lock actions through their commands", async () => {
    const { input, shell } = setup();
    fireEvent.change(input, { target: { value: "quick" } });
    fireEvent.keyDown(input, { key: "Enter" });
    fireEvent.change(input, { target: { value: "lock vault" } });
    fireEvent.keyDown(input, { key: "Enter" });
    await waitFor(() => expect(shell.callsOf("vault_lock")).toHaveLength(1));
    expect(shell.callsOf("quick_access_toggle")).toHaveLength(1);
  });
});
