import { act, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import { describe, expect, it } from "vitest";
import { I18nProvider } from "../../i18n";
import type { SecretMeta } from "../../lib/types";
import { commandError, installShell } from "../../test/fakeShell";
import { AddSecretHost, addSecretChoices } from "./AddSecretHost";

const s = (name: string, inventory: SecretMeta["inventory"], extra: Partial<SecretMeta> = {}): SecretMeta => ({ name, kind: "token", inventory, ...extra });

describe("addSecretChoices", () => {
  it("orders providers by use, ties by first appearance, and sorts clients and projects ignoring case and accents", () => {
    const c = addSecretChoices([
      s("A", { provider: " Vercel ", client: "Zeta", project: "émile" }),
      s("B", { provider: "stripe", client: "alpha", project: "Emile" }),
      s("C", { provider: "STRIPE", client: "Zeta" }),
      s("D", { provider: "aws" }),
      s("E", { provider: "github" }, { deleted_at: "2025-01-01T00:00:00Z" }),
    ], [{ id: "sp", name: "Work" }]);
    expect(c.providersInUse).toEqual(["stripe", "vercel", "aws"]);
    expect(c.clientsInUse).toEqual(["alpha", "Zeta"]);
    expect(c.projectsInUse).toEqual(["émile", "Emile"]);
    expect(c.existingNames).toEqual(["A", "B", "C", "D", "E"]);
    expect(c.spaces.map((x) => x.name)).toEqual(["Work"]);
  });
});

describe("AddSecretHost", () => {
  it("opens the sheet on /secrets with the vault's names, and goes home when closed", async () => {
    installShell({ list_secrets: () => [s("TAKEN", {})], space_list: () => { throw commandError("locked"); } });
    await act(async () => {
      render(
        <I18nProvider>
          <MemoryRouter initialEntries={[{ pathname: "/secrets", state: { newSecret: 1 } }]}>
            <Routes>
              <Route path="/" element={<p>home</p>} />
              <Route path="/secrets" element={<AddSecretHost />} />
            </Routes>
          </MemoryRouter>
        </I18nProvider>,
      );
    });
    fireEvent.click(screen.getByRole("button", { name: /^Token/ }));
    fireEvent.change(screen.getByPlaceholderText("GITHUB_TOKEN"), { target: { value: "TAKEN" } });
    expect(screen.getByText("A secret with this name already exists — rotate it instead.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.getByText("home")).toBeTruthy();
  });
});
