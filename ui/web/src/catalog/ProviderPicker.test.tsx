import { fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { I18nProvider } from "../i18n";
import { detectProvider } from "./providers";
import { ProviderPicker, providerGroups } from "./ProviderPicker";

describe("detectProvider", () => {
  it.each([
    ["", "sk-ant-api03-abc", "anthropic"],
    ["", "sk-proj-abc", "openai"],
    ["", "sk-abc123", "openai"],
    ["", "rk_live_51H", "stripe"],
    ["", "pk_test_51H", "stripe"],
    ["", "ghp_abcdef", "github"],
    ["", "github_pat_11AB", "github"],
    ["", "glpat-xyz", "gitlab"],
    ["", "xoxb-123-456", "slack"],
    ["", "AKIAIOSFODNN7EXAMPLE", "aws"],
    ["STRIPE_KEY", "ASIAIOSFODNN7EXAMPLE", "aws"],
    ["", "SG.abcdefghijklmnopqrstuv", "sendgrid"],
    ["", `AC${"0123456789abcdef".repeat(2)}`, "twilio"],
    ["", "dop_v1_abc", "digitalocean"],
    ["", "sbp_abc", "supabase"],
    ["", "re_123abc", "resend"],
    ["", `key-${"0123456789abcdef".repeat(2)}`, "mailgun"],
    ["", "shpat_abc", "shopify"],
    ["", "eyJhbGciOiJIUzI1NiJ9.eyJyb2xlIjoiYW5vbiJ9.sig", "supabase"],
    ["GITHUB_TOKEN", "no-known-prefix", "github"],
    ["DATABASE_URL", "", "postgres"],
    ["MONGODB_URI", null, "mongodb"],
    ["my_cf_token", "", "cloudflare"],
    ["MY_CFG", "", null],
    ["GOOGLE_AI_KEY", "", "google-ai"],
    ["DO_TOKEN", "", "digitalocean"],
    ["", "", null],
    ["   ", "  ", null],
  ])("name %j and value %j give %j", (name, value, want) => {
    expect(detectProvider(name, value)).toBe(want);
  });
});

describe("providerGroups", () => {
  const headers = (q: string, value = "", suggested: string | null = null, inUse: string[] = []) =>
    providerGroups(q, value, suggested, inUse).map((g) => [g.header, g.options.map((o) => o.slug)]);

  it("lists Stripe under Payments for the query str, and a word of a label matches", () => {
    expect(headers("str")).toEqual([["Payments", ["stripe"]], ["secrets.provider.custom", ["str"]]]);
    expect(headers("gemini")[0]).toEqual(["AI", ["google-ai"]]);
  });

  it("offers a custom row only for a slug-like query that is not listed", () => {
    expect(headers("my.vendor")).toEqual([["secrets.provider.custom", ["my.vendor"]]]);
    expect(headers("My Vendor")).toEqual([]);
    expect(headers("stripe")).toEqual([["Payments", ["stripe"]]]);
  });

  it("puts the suggestion first unless it is the chosen one, then the providers in use once each", () => {
    expect(headers("", "", "aws", [" Acme ", "acme", "github"]).slice(0, 3)).toEqual([
      ["secrets.provider.detected", ["aws"]],
      ["secrets.provider.yours", ["acme", "github"]],
      ["AI", ["openai", "anthropic", "google-ai", "huggingface", "cohere", "mistral", "replicate", "elevenlabs"]],
    ]);
    expect(headers("", "aws", "aws")[0][0]).toBe("AI");
    expect(headers("", "", "aws").find(([h]) => h === "Cloud")?.[1]).not.toContain("aws");
  });
});

function Harness({ suggested = null as string | null }) {
  const [value, setValue] = useState("");
  return (
    <I18nProvider>
      <ProviderPicker value={value} onChange={setValue} suggested={suggested} />
      <output>{value || "-"}</output>
    </I18nProvider>
  );
}

describe("ProviderPicker", () => {
  it("picks with the keyboard, shows the label while closed and clears", () => {
    render(<Harness suggested="stripe" />);
    const box = screen.getByRole("combobox", { name: "Provider (optional)" });
    fireEvent.focus(box);
    const list = screen.getByRole("listbox");
    expect(within(list).getByRole("group", { name: "Detected" })).toBeTruthy();
    expect(within(list).getByText("suggested")).toBeTruthy();
    fireEvent.keyDown(box, { key: "ArrowDown" });
    fireEvent.keyDown(box, { key: "Enter" });
    expect(screen.getByRole("status", { hidden: true }).textContent ?? "").toBe("stripe");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect((box as HTMLInputElement).value).toBe("Stripe");
    fireEvent.click(screen.getByRole("button", { name: "Clear provider" }));
    expect(screen.getByRole("status", { hidden: true }).textContent).toBe("-");
  });

  it("says so when nothing matches, and takes a custom slug by mouse", () => {
    render(<Harness />);
    const box = screen.getByRole("combobox");
    fireEvent.change(box, { target: { value: "Zz Top" } });
    expect(screen.getByText("No matching provider")).toBeTruthy();
    fireEvent.change(box, { target: { value: "acme-internal" } });
    fireEvent.mouseDown(screen.getByRole("option", { name: /acme-internal/ }));
    expect(screen.getByRole("status", { hidden: true }).textContent).toBe("acme-internal");
  });
});
