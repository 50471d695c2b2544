import { useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router-dom";
import { useI18n } from "../i18n";
import { commandClient } from "../lib/commandClient";
import { errorText } from "../lib/errors";
import type { UnlockMethodArg } from "../lib/types";
import { copyText } from "../shell/clipboard";
import {
  ButtonRow, CheckLine, ErrorBox, PasswordInput, PrimaryButton, RadioOption, SecondaryButton, SelectInput, StepCard, TextInput, WithCode,
} from "./pieces";

export interface Capabilities {
  os: string;
  arch: string;
  biometric_keystore: boolean;
  os_keystore_usable: boolean;
  ever_installed: boolean;
  vault_present: boolean;
}

export interface FirstRunResult {
  vault_initialized: boolean;
  unlock_outcome: string;
  first_secret_added: boolean;
  hooks_registered: boolean;
  mcp_registered: boolean;
}

type Step = "welcome" | "passphrase" | "unlock" | "first-secret" | "committing" | "done";

/** 24 random bytes in URL-safe Base64 without padding: 32 characters. */
export function generateVaultPassphrase(): string {
  const bytes = new Uint8Array(24);
  crypto.getRandomValues(bytes);
  let bin = "";
  for (const b of bytes) bin += String.fromCharCode(b);
  return btoa(bin).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

export function preferredUnlock(c: Capabilities): UnlockMethodArg {
  if (c.biometric_keystore) return "biometric";
  if (c.os_keystore_usable) return "keystore";
  return "interactive";
}

/** The text of a failed commit: a plain text itself, else its message, else its JSON. */
export function commitFailureText(e: unknown): string {
  if (typeof e === "string") return e;
  const message = (e as { message?: unknown } | null)?.message;
  if (typeof message === "string" && message !== "") return message;
  return JSON.stringify(e);
}

const OWN_KINDS: { value: string; key: string }[] = [
  { value: "token", key: "onboarding.secret.kind.token" },
  { value: "api_key", key: "onboarding.secret.kind.apiKey" },
  { value: "password", key: "onboarding.secret.kind.password" },
  { value: "ssh_key", key: "onboarding.secret.kind.sshKey" },
  { value: "cert", key: "onboarding.secret.kind.cert" },
  { value: "generic", key: "onboarding.secret.kind.generic" },
];
const SHARED_KINDS = ["login", "database", "cloud", "env", "credit_card", "identity", "wifi", "secure_note"];

export function OnboardingPage() {
  const { t } = useI18n();
  const navigate = useNavigate();
  const [caps, setCaps] = useState<Capabilities | null>(null);
  const [fatal, setFatal] = useState<string | null>(null);
  const [starting, setStarting] = useState(false);
  const [step, setStep] = useState<Step>("welcome");
  const [generate, setGenerate] = useState(true);
  const [generated, setGenerated] = useState(generateVaultPassphrase);
  const [saved, setSaved] = useState(false);
  const [typed, setTyped] = useState("");
  const [confirm, setConfirm] = useState("");
  const [passError, setPassError] = useState<string | null>(null);
  const [unlock, setUnlock] = useState<UnlockMethodArg>("interactive");
  const [addNow, setAddNow] = useState(false);
  const [secretName, setSecretName] = useState("");
  const [secretKind, setSecretKind] = useState("token");
  const [secretValue, setSecretValue] = useState("");
  const [secretError, setSecretError] = useState<string | null>(null);
  const [result, setResult] = useState<FirstRunResult | null>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    let live = true;
    const adopt = (c: Capabilities) => {
      setCaps(c);
      setUnlock(preferredUnlock(c));
      // A generated passphrase cannot open a vault that already exists.
      if (c.vault_present) setGenerate(false);
    };
    (async () => {
      try {
        const c = await commandClient.capabilities();
        if (live) adopt(c);
        return;
      } catch {
        // The daemon does not answer: start its service once, then ask again.
      }
      if (!live) return;
      setStarting(true);
      try {
        await commandClient.startService();
        const c = await commandClient.capabilities();
        if (live) adopt(c);
      } catch (e) {
        if (live) setFatal(errorText(e, t));
      } finally {
        if (live) setStarting(false);
      }
    })();
    return () => {
      live = false;
    };
  }, []);

  // Moving between steps leaves the errors of the step left behind.
  const goTo = (s: Step) => {
    setPassError(null);
    setSecretError(null);
    setStep(s);
  };

  const next = () => {
    setPassError(null);
    if (generate) {
      if (!saved) {
        setPassError(t("onboarding.pass.confirmSaved"));
        return;
      }
    } else if (typed === "") {
      setPassError(t("onboarding.pass.empty"));
      return;
    } else if (typed !== confirm) {
      setPassError(t("onboarding.pass.mismatch"));
      return;
    }
    goTo("unlock");
  };

  const commit = async () => {
    setSecretError(null);
    setStep("committing");
    let firstSecret: { name: string; kind: string; value: string } | null = null;
    if (addNow) {
      if (secretName === "" || /\s/.test(secretName)) {
        setSecretError(t("onboarding.secret.nameError"));
        setStep("first-secret");
        return;
      }
      if (secretValue === "") {
        setSecretError(t("onboarding.secret.valueError"));
        setStep("first-secret");
        return;
      }
      firstSecret = { name: secretName, kind: secretKind, value: secretValue };
    }
    try {
      let r = await commandClient.firstRunCommit({ passphrase: generate ? generated : typed, unlockMethod: unlock, firstSecret });
      if (!r.hooks_registered || !r.mcp_registered) {
        try {
          await commandClient.wireClaude();
          r = { ...r, hooks_registered: true, mcp_registered: true };
        } catch {
          // The done step shows what is still missing.
        }
      }
      if (!alive.current) return;
      setResult(r);
      setGenerated("");
      setTyped("");
      setConfirm("");
      setSecretValue("");
      setStep("done");
    } catch (e) {
      if (!alive.current) return;
      setSecretError(commitFailureText(e));
      setStep("first-secret");
    }
  };

  // Whether a desktop keyring can keep the passphrase: without one, step 3
  // offers only typing it each session, and steps 2 and 3 say so.
  const keyring = caps !== null && (caps.biometric_keystore || caps.os_keystore_usable);
  let body;
  if (fatal !== null) {
    body = <ErrorBox title={t("onboarding.daemonError.title")} detail={fatal} hint={t("onboarding.daemonError.hint")} />;
  } else if (caps === null) {
    body = <p className="text-sm text-paper-dim" role="status">{t(starting ? "onboarding.startingService" : "onboarding.probing")}</p>;
  } else if (step === "welcome") {
    body = (
      <StepCard step={1} of={5} title={t(caps.vault_present ? "onboarding.welcome.titleBack" : "onboarding.welcome.title")}>
        {caps.vault_present ? (
          <p className="text-sm text-paper-dim">{t("onboarding.welcome.existing")}</p>
        ) : (
          <>
            <p className="text-sm">
              {t("onboarding.welcome.fresh.pre")}<em>{t("onboarding.welcome.fresh.em")}</em>{t("onboarding.welcome.fresh.post")}
            </p>
            <p className="text-sm text-paper-dim">{t("onboarding.welcome.fresh.sub")}</p>
          </>
        )}
        <ButtonRow><PrimaryButton onClick={() => goTo("passphrase")}>{t("onboarding.welcome.cta")}</PrimaryButton></ButtonRow>
      </StepCard>
    );
  } else if (step === "passphrase") {
    body = (
      <StepCard step={2} of={5} title={t("onboarding.pass.title")} onEnter={next}>
        <div className="flex flex-col gap-2">
          <RadioOption name="pass-mode" checked={generate} onChange={() => setGenerate(true)} title={t("onboarding.pass.generate")} />
          <RadioOption name="pass-mode" checked={!generate} onChange={() => setGenerate(false)} title={t("onboarding.pass.manual")} />
        </div>
        {generate ? (
          <div className="flex flex-col gap-2 rounded-lg bg-ink-900 p-4">
            <span className="text-xs text-paper-dim">{t("onboarding.pass.shownOnce")}</span>
            <span className="font-mono text-base break-all text-accent" data-testid="vault-passphrase" data-selectable>{generated}</span>
            <div>
              <button type="button" className="btn btn-link px-0" onClick={() => void copyText(generated, { secret: true }).catch(() => undefined)}>
                {t("onboarding.pass.copy")}
              </button>
            </div>
            <p className="text-xs text-paper-dim">{t(keyring ? "onboarding.pass.saveNote" : "onboarding.pass.saveNoteNoKeyring")}</p>
            <label className="flex items-center gap-2 text-sm">
              <input type="checkbox" checked={saved} onChange={(e) => {
                setSaved(e.target.checked);
                if (e.target.checked) setPassError(null);
              }} />
              {t("onboarding.pass.savedCheckbox")}
            </label>
          </div>
        ) : (
          <div className="flex flex-col gap-3">
            <PasswordInput label={t("onboarding.pass.label")} value={typed} onChange={setTyped} autoFocus />
            <PasswordInput label={t("onboarding.pass.confirmLabel")} value={confirm} onChange={setConfirm} />
            {typed.length >= 1 && typed.length <= 11 && <p className="text-xs text-warn">{t("onboarding.pass.short")}</p>}
          </div>
        )}
        {passError && <p className="text-sm text-bad" role="alert">{passError}</p>}
        <ButtonRow>
          <SecondaryButton onClick={() => goTo("welcome")}>{t("onboarding.back")}</SecondaryButton>
          <PrimaryButton onClick={next}>{t("onboarding.continue")}</PrimaryButton>
        </ButtonRow>
      </StepCard>
    );
  } else if (step === "unlock") {
    body = (
      <StepCard step={3} of={5} title={t("onboarding.unlock.title")} onEnter={() => goTo("first-secret")}>
        {!keyring && <p className="text-sm text-paper-dim">{t("onboarding.unlock.noKeyring")}</p>}
        <div className="flex flex-col gap-2">
          {caps.biometric_keystore && (
            <RadioOption name="unlock" checked={unlock === "biometric"} onChange={() => setUnlock("biometric")}
              title={t("onboarding.unlock.biometric")} detail={t("onboarding.unlock.biometric.detail")} />
          )}
          {caps.os_keystore_usable && (
            <RadioOption name="unlock" checked={unlock === "keystore"} onChange={() => setUnlock("keystore")}
              title={t("onboarding.unlock.keystore")} detail={t("onboarding.unlock.keystore.detail")} />
          )}
          <RadioOption name="unlock" checked={unlock === "interactive"} onChange={() => setUnlock("interactive")}
            title={t("onboarding.unlock.interactive")} detail={t("onboarding.unlock.interactive.detail")} />
        </div>
        <ButtonRow>
          <SecondaryButton onClick={() => goTo("passphrase")}>{t("onboarding.back")}</SecondaryButton>
          <PrimaryButton onClick={() => goTo("first-secret")}>{t("onboarding.continue")}</PrimaryButton>
        </ButtonRow>
      </StepCard>
    );
  } else if (step === "first-secret") {
    body = (
      <StepCard step={4} of={5} title={t("onboarding.secret.title")} onEnter={() => void commit()}>
        <p className="text-sm text-paper-dim">
          {t("onboarding.secret.help.pre")}<code className="font-mono">zelk add</code>{t("onboarding.secret.help.post")}
        </p>
        <div className="flex flex-col gap-2">
          <RadioOption name="first-secret" checked={!addNow} onChange={() => setAddNow(false)} title={t("onboarding.secret.later")} />
          <RadioOption name="first-secret" checked={addNow} onChange={() => setAddNow(true)} title={t("onboarding.secret.now")} />
        </div>
        {addNow && (
          <div className="flex flex-col gap-3">
            <TextInput label={t("onboarding.secret.name")} value={secretName} onChange={setSecretName} placeholder="GITHUB_TOKEN" autoFocus mono />
            <SelectInput
              label={t("onboarding.secret.kind")}
              value={secretKind}
              onChange={setSecretKind}
              options={[
                ...OWN_KINDS.map((k) => ({ value: k.value, label: t(k.key) })),
                ...SHARED_KINDS.map((k) => ({ value: k, label: t(`secrets.add.kind.${k}`) })),
              ]}
            />
            <PasswordInput label={t("onboarding.secret.value")} value={secretValue} onChange={setSecretValue} />
          </div>
        )}
        {secretError && <p className="text-sm text-bad" role="alert">{secretError}</p>}
        <ButtonRow>
          <SecondaryButton onClick={() => goTo("unlock")}>{t("onboarding.back")}</SecondaryButton>
          <PrimaryButton onClick={() => void commit()}>{t("onboarding.secret.cta")}</PrimaryButton>
        </ButtonRow>
      </StepCard>
    );
  } else if (step === "committing" || result === null) {
    body = (
      <StepCard step={5} of={5} title={t("onboarding.committing.title")}>
        <p className="text-sm text-paper-dim">{t("onboarding.committing.body")}</p>
      </StepCard>
    );
  } else {
    const noKeychain = result.unlock_outcome === "no_keychain";
    body = (
      <StepCard step={5} of={5} title={t("onboarding.done.title")}>
        <ul className="flex flex-col gap-1.5">
          <CheckLine ok>{t(result.vault_initialized ? "onboarding.done.vaultCreated" : "onboarding.done.vaultUnlocked")}</CheckLine>
          <CheckLine ok={!noKeychain}>
            {noKeychain ? <WithCode text={t("onboarding.done.unlockNoKeychain")} /> : t("onboarding.done.unlockMethod", { outcome: result.unlock_outcome })}
          </CheckLine>
          <CheckLine ok={result.first_secret_added}>
            {t(result.first_secret_added ? "onboarding.done.firstSecretAdded" : "onboarding.done.firstSecretSkipped")}
          </CheckLine>
          <CheckLine ok={result.hooks_registered}>{t("onboarding.done.hooks")}</CheckLine>
          <CheckLine ok={result.mcp_registered}>{t("onboarding.done.mcp")}</CheckLine>
        </ul>
        {(!result.hooks_registered || !result.mcp_registered) && (
          <p className="text-sm text-warn">
            {t("onboarding.done.wiringWarn.pre")}<code className="font-mono">zelk install --force</code>{t("onboarding.done.wiringWarn.post")}
          </p>
        )}
        <ButtonRow><PrimaryButton onClick={() => navigate("/secrets", { replace: true })}>{t("onboarding.done.cta")}</PrimaryButton></ButtonRow>
      </StepCard>
    );
  }

  return (
    <main className="flex min-h-screen flex-col items-center overflow-y-auto bg-ink-950 px-6 py-12 text-paper">
      <div className="flex w-full max-w-xl flex-col gap-6">
        <header>
          <h1 className="text-2xl font-semibold tracking-tight">{t("onboarding.title")}</h1>
          <p className="mt-1 text-paper-dim">{t("onboarding.tagline")}</p>
        </header>
        {body}
      </div>
    </main>
  );
}
