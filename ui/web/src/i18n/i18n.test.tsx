import { act, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { I18nProvider, useI18n, usePlural, useTranslate } from "./I18nProvider";
import { enPieces } from "./en";
import { es, esPieces } from "./es";
import { hasMessage, messages, resolveLocale, translateKey } from "./messages";

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe("message tables", () => {
  it("hold the same keys in English and Spanish", () => {
    expect(Object.keys(es).sort()).toEqual(Object.keys(messages.en).sort());
  });

  it("define no key twice across their pieces", () => {
    for (const pieces of [enPieces, esPieces]) {
      const all = pieces.flatMap((p) => Object.keys(p));
      expect(new Set(all).size).toBe(all.length);
    }
  });

  it("use the same placeholders in both languages", () => {
    for (const key of Object.keys(messages.en)) {
      expect([key, placeholders(es[key])]).toEqual([key, placeholders(messages.en[key])]);
    }
  });

  it("define every counted text as a pair", () => {
    for (const key of Object.keys(messages.en)) {
      const m = /^(.*)_(one|other)$/.exec(key);
      if (!m) continue;
      expect(messages.en).toHaveProperty(`${m[1]}_one`);
      expect(messages.en).toHaveProperty(`${m[1]}_other`);
    }
  });

  it("have no empty text and keys of dotted lower-camel words", () => {
    for (const [locale, table] of Object.entries(messages)) {
      for (const [key, text] of Object.entries(table)) {
        expect([locale, key, text.trim().length > 0]).toEqual([locale, key, true]);
        expect(key).toMatch(/^[a-z][A-Za-z0-9]*(\.[a-z0-9][A-Za-z0-9_]*)+$/);
      }
    }
  });

  it("show no raw backticks: a command is quoted, or set as code where the screen does so", () => {
    // The texts whose screens set the words between backticks as code.
    const asCode = new Set(["onboarding.daemonError.hint", "onboarding.done.unlockNoKeychain"]);
    for (const [locale, table] of Object.entries({ en: messages.en, es })) {
      for (const [key, text] of Object.entries(table)) {
        if (asCode.has(key)) expect([locale, key, (text.match(/`/g) ?? []).length % 2]).toEqual([locale, key, 0]);
        else expect([locale, key, text.includes("`")]).toEqual([locale, key, false]);
      }
    }
  });

  it("name no Apple-only modifier key: a shortcut's modifier comes in through {mod}", () => {
    for (const [locale, table] of Object.entries(messages)) {
      for (const [key, text] of Object.entries(table)) {
        expect([locale, key, /[⌘⌥⌃⇧]/.test(text)]).toEqual([locale, key, false]);
      }
    }
    expect(translateKey("es", "secrets.addButton.title", { mod: "Ctrl+" })).toBe("Añadir un secreto (Ctrl+N)");
  });

  it("name nothing that exists only on a Mac: the Linux thing it stands for, or no row at all", () => {
    // Apple's names for its presence check, secret store, signing service,
    // move tool, package manager, file manager and the machine itself.
    const appleOnly = [
      /Touch\s*ID/i,
      /Keychain/i,
      /notari[sz]/i,
      /Migration Assistant|Asistente de Migraci[oó]n/i,
      /Homebrew|\bbrew\b/i,
      /\bMac\b/,
      /\bmacOS\b/,
      /\bFinder\b/,
      /LocalAuthentication|launchctl/,
      /\bLlavero\b/,
    ];
    for (const [locale, table] of Object.entries({ en: messages.en, es })) {
      for (const [key, text] of Object.entries(table)) {
        for (const word of appleOnly) expect([locale, key, word.test(text) ? text : ""]).toEqual([locale, key, ""]);
      }
    }
  });
});

describe("translateKey", () => {
  it("fills placeholders, repeated ones too, and leaves unknown ones", () => {
    expect(translateKey("en", "model.duplicate.done", { name: "A" })).toBe("Created A");
    messages.en["test.twice"] = "{x} and {x} but {y}";
    try {
      expect(translateKey("en", "test.twice", { x: 1 })).toBe("1 and 1 but {y}");
    } finally {
      delete messages.en["test.twice"];
    }
  });

  it("falls back to English, then to the key", () => {
    messages.en["test.onlyEnglish"] = "Only English";
    try {
      expect(translateKey("es", "test.onlyEnglish")).toBe("Only English");
    } finally {
      delete messages.en["test.onlyEnglish"];
    }
    expect(translateKey("es", "no.such.key")).toBe("no.such.key");
    expect(translateKey("es", "common.cancel")).toBe("Cancelar");
  });

  it("knows which keys the English table holds", () => {
    expect(hasMessage("common.copy")).toBe(true);
    expect(hasMessage("common.nothing")).toBe(false);
  });
});

describe("language preference", () => {
  it.each([
    ["es-MX", "es"],
    ["ES", "es"],
    ["en-US", "en"],
    ["pt-BR", "en"],
  ])("the system language %s gives %s", (lang, locale) => {
    const spy = vi.spyOn(navigator, "language", "get").mockReturnValue(lang);
    expect(resolveLocale("system")).toBe(locale);
    spy.mockRestore();
  });

  function Probe() {
    const { locale, pref, t } = useI18n();
    const plural = usePlural();
    return (
      <p>
        {locale}|{pref}|{t("common.cancel")}|{plural("popover.secretCount", 0)}|{plural("popover.secretCount", 1)}
      </p>
    );
  }

  it("reads the stored choice, counts an unknown one as system, and plural picks _one only for 1", () => {
    localStorage.setItem("orvanta.language", "fr");
    const spy = vi.spyOn(navigator, "language", "get").mockReturnValue("en-GB");
    render(<I18nProvider><Probe /></I18nProvider>);
    expect(screen.getByText("en|system|Cancel|0 secrets|1 secret")).toBeTruthy();
    spy.mockRestore();
  });

  it("writes a count as the language writes numbers", async () => {
    function Count() {
      const plural = usePlural();
      return <p>{plural("import.preview.ready", 348712)}</p>;
    }
    localStorage.setItem("orvanta.language", "en");
    const { unmount } = render(<I18nProvider><Count /></I18nProvider>);
    expect(screen.getByText("348,712 items ready to import")).toBeTruthy();
    unmount();
    localStorage.setItem("orvanta.language", "es");
    render(<I18nProvider><Count /></I18nProvider>);
    expect(await screen.findByText(/^348\.712 /)).toBeTruthy();
  });

  it("follows a change made in another window", () => {
    localStorage.setItem("orvanta.language", "en");
    render(<I18nProvider><Probe /></I18nProvider>);
    act(() => {
      localStorage.setItem("orvanta.language", "es");
      window.dispatchEvent(new StorageEvent("storage", { key: "orvanta.language", newValue: "es" }));
    });
    expect(screen.getByText("es|es|Cancelar|0 secretos|1 secreto")).toBeTruthy();
  });

  it("shows English until the chosen language's table has loaded, then that language", async () => {
    const table = messages.es;
    delete messages.es;
    try {
      localStorage.setItem("orvanta.language", "es");
      render(<I18nProvider><Probe /></I18nProvider>);
      expect(screen.getByText("es|es|Cancel|0 secrets|1 secret")).toBeTruthy();
      expect(await screen.findByText("es|es|Cancelar|0 secretos|1 secreto")).toBeTruthy();
      expect(messages.es).toEqual(table);
    } finally {
      messages.es = table;
    }
  });

  it.each([
    ["en", "model.bulk.trashTitle", 1, "Move 1 secret to the trash?"],
    ["en", "model.bulk.trashTitle", 2, "Move 2 secrets to the trash?"],
    ["es", "model.bulk.trashTitle", 1, "¿Mover 1 secreto a la papelera?"],
    ["es", "model.bulk.trashTitle", 2, "¿Mover 2 secretos a la papelera?"],
    ["en", "governance.access.grants.usesLeft", 1, "1 use left"],
    ["en", "governance.access.grants.usesLeft", 2, "2 uses left"],
    ["es", "governance.access.grants.usesLeft", 1, "1 uso restante"],
    ["es", "governance.access.grants.usesLeft", 2, "2 usos restantes"],
    ["en", "browser.toast.installed", 1, "Connected 1 browser. Restart it if it was open."],
    ["es", "browser.toast.installed", 1, "1 navegador conectado. Reinícialo si estaba abierto."],
    ["es", "browser.toast.installed", 2, "2 navegadores conectados. Reinicia los que estuvieran abiertos."],
    ["es", "secrets.timeline.countOk", 1, "1 correcto"],
    ["es", "secrets.fields.suggestMore", 1, "1 opcional más"],
    ["es", "secrets.fields.suggestMore", 2, "2 opcionales más"],
    ["es", "model.bulk.partialFailed", 1, "1 falló"],
    ["es", "model.bulk.partialFailed", 2, "2 fallaron"],
  ] as const)("%s %s at %i reads %s", (locale, key, count, text) => {
    function Counted() {
      return <p>{usePlural()(key, count)}</p>;
    }
    localStorage.setItem("orvanta.language", locale);
    render(<I18nProvider><Counted /></I18nProvider>);
    expect(screen.getByText(text)).toBeTruthy();
  });

  it("useI18n outside the provider says so, useTranslate still works", () => {
    function Bare() {
      useI18n();
      return null;
    }
    const err = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Bare />)).toThrow("useI18n must be used inside <I18nProvider>");
    err.mockRestore();
    function Loose() {
      const t = useTranslate();
      return <p>{t("errorBoundary.reload")}</p>;
    }
    render(<Loose />);
    expect(screen.getByText(/Reload|Recargar/)).toBeTruthy();
  });
});
