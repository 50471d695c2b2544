// Mounts the /secrets page with the frame's slots against a fake shell.
import { fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router-dom";
import { I18nProvider } from "../i18n";
import type { SecretMeta } from "../lib/types";
import { installShell, unlockedStatus, type Handler } from "../test/fakeShell";
import { VaultStatusProvider } from "../vault/VaultStatusProvider";
import { SecretsPage } from "./SecretsPage";

export const sample: SecretMeta[] = [
  { name: "STRIPE_KEY", kind: "api_key", tags: ["billing"], env: "prod", inventory: { provider: "stripe", client: "Acme" }, fields: [{ name: "url", kind: "url" }] },
  { name: "GITHUB_TOKEN", kind: "token", tags: [], purpose: "CI pushes", rotation: { interval_days: 30, days_remaining: 7 } },
  { name: "DB_PASS", kind: "password", tags: ["db"], never_reveal: true, rotation: { interval_days: 30, days_remaining: -1 }, fields: [{ name: "username", kind: "text" }] },
  { name: "OLD_KEY", kind: "api_key", tags: ["x"], rotation: { interval_days: 30, days_remaining: 8 } },
];

function Where() {
  const l = useLocation();
  return <div data-testid="where">{l.pathname + l.search}</div>;
}

export function mount(handlers: Record<string, Handler> = {}, entry = "/secrets") {
  const shell = installShell({
    vault_status: () => unlockedStatus,
    list_secrets: () => sample,
    space_list: () => [],
    project_list: () => [],
    pending_reveal_requests: () => [],
    reveal_request_dismiss: () => null,
    breach_last: () => ({ checked_at: null, pwned: {} }),
    field_template: () => ({ primary_label_key: "secrets.field.api_secret", primary_multiline: false, fields: [], missing_required: [] }),
    ...handlers,
  });
  const view = render(
    <I18nProvider>
      <MemoryRouter initialEntries={[entry]}>
        <VaultStatusProvider>
          <div id="app-header-search-slot" />
          <div id="app-sidebar-secrets-slot" />
          <Routes>
            <Route path="/secrets" element={<SecretsPage />} />
            <Route path="*" element={null} />
          </Routes>
          <Where />
        </VaultStatusProvider>
      </MemoryRouter>
    </I18nProvider>,
  );
  return { shell, ...view };
}

export const item = (name: string) => screen.getByText(name, { selector: ".secret-item span" }).closest<HTMLElement>("[role=button]")!;
export const key = (k: string) => fireEvent.keyDown(window, { key: k });

