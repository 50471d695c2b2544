// The add-secret form's pieces: kind picker, generator panel and strength meter.
import { Wand2 } from "lucide-react";
import { useId } from "react";
import { kindCatalog } from "../../catalog/kinds";
import { KindIcon } from "../../catalog/KindIcon";
import { useTranslate } from "../../i18n";
import type { SecretKind } from "../../lib/types";
import { generatorDefaults, generatorEntropy, strengthTier, estimateEntropy, type GeneratorOptions } from "./rules";

export function KindPicker({ onPick }: { onPick: (kind: SecretKind) => void }) {
  const t = useTranslate();
  return (
    <div>
      <p className="text-sm text-paper-dim">{t("secrets.add.pickType.hint")}</p>
      <div className="mt-3 grid grid-cols-2 gap-2 sm:grid-cols-3">
        {kindCatalog.map((k) => (
          <button
            key={k.kind}
            type="button"
            className="card flex items-start gap-2.5 p-3 text-left hover:border-accent/60"
            onClick={() => onPick(k.kind)}
          >
            <KindIcon kind={k.kind} size={28} />
            <span className="min-w-0">
              <span className="block text-sm font-medium text-paper">{t(k.titleKey)}</span>
              <span className="mt-0.5 block text-xs text-paper-dim">{t(k.blurbKey)}</span>
            </span>
          </button>
        ))}
      </div>
    </div>
  );
}

function Meter({ bits }: { bits: number }) {
  const t = useTranslate();
  const look = strengthTier(bits);
  return (
    <div data-testid="strength">
      {/* The bar is the track's own background, filled to the tier's share:
          WebKit, drawing without a GPU, takes two frames to draw a filled
          element inside the rounded track together with the caption's new
          text, where a change of the track's background costs one. */}
      <div
        className="h-1.5 rounded-full bg-ink-700"
        style={{ backgroundImage: `linear-gradient(to right, ${look.colour} ${look.percent}%, transparent ${look.percent}%)` }}
      />
      {/* The caption's text changes with each key typed into the value above.
          With a fixed height (one line) and its layout contained, the change is
          laid out and repainted inside it: otherwise WebKit lays out the sheet
          around it again and, drawing without a GPU, repaints the sheet's whole
          scroll area at every key. */}
      <p className="mt-1 flex h-4 justify-between text-xs text-paper-dim [contain:size_layout]">
        <span>{t("secrets.gen.entropy", { bits })}</span>
        <span style={{ color: look.colour }}>{t(`secrets.gen.tier.${look.tier}`)}</span>
      </p>
    </div>
  );
}

export function StrengthMeter({ value }: { value: string }) {
  return <Meter bits={estimateEntropy(value)} />;
}

export function GeneratorPanel({ options, onChange }: { options: Partial<GeneratorOptions>; onChange: (o: GeneratorOptions) => void }) {
  const t = useTranslate();
  const id = useId();
  const o: GeneratorOptions = { ...generatorDefaults, ...options };
  const set = (patch: Partial<GeneratorOptions>) => onChange({ ...o, ...patch });
  const chip = (on: boolean) =>
    `rounded-full border px-3 py-1 text-xs ${on ? "border-accent bg-accent/15 text-paper" : "border-ink-600 text-paper-dim"}`;
  const sets: [keyof GeneratorOptions, string][] = [
    ["lowercase", "a-z"], ["uppercase", "A-Z"], ["digits", "0-9"], ["symbols", t("secrets.gen.symbols")],
  ];
  return (
    <section className="card p-3" aria-labelledby={`${id}-title`}>
      <h3 id={`${id}-title`} className="flex items-center gap-1.5 text-sm font-semibold">
        <Wand2 size={14} aria-hidden="true" /> {t("secrets.gen.title")}
      </h3>
      <div role="radiogroup" aria-label={t("create.gen.style")} className="mt-2 flex gap-2">
        {(["chars", "passphrase"] as const).map((style) => (
          <button key={style} type="button" role="radio" aria-checked={o.style === style} className={chip(o.style === style)} onClick={() => set({ style })}>
            {t(`create.gen.style.${style}`)}
          </button>
        ))}
      </div>
      {o.style === "passphrase" ? (
        <div className="mt-3">
          <label className="flex items-center justify-between text-xs text-paper-dim" htmlFor={`${id}-words`}>
            <span>{t("create.gen.words")}</span>
            <span className="font-mono text-paper">{o.words}</span>
          </label>
          <input id={`${id}-words`} type="range" min={4} max={8} value={o.words} className="w-full accent-accent" onChange={(e) => set({ words: Number(e.target.value) })} />
          <p className="mt-1 text-xs text-paper-dim">{t("create.gen.passphrase.hint")}</p>
        </div>
      ) : (
        <div className="mt-3">
          <label className="flex items-center justify-between text-xs text-paper-dim" htmlFor={`${id}-length`}>
            <span>{t("secrets.gen.length")}</span>
            <span className="font-mono text-paper">{o.length}</span>
          </label>
          <input id={`${id}-length`} type="range" min={8} max={64} value={o.length} className="w-full accent-accent" onChange={(e) => set({ length: Number(e.target.value) })} />
          <div className="mt-2 flex flex-wrap gap-2">
            {sets.map(([key, label]) => (
              <button key={key} type="button" role="switch" aria-checked={o[key] === true} className={chip(o[key] === true)} onClick={() => set({ [key]: !o[key] })}>
                {label}
              </button>
            ))}
          </div>
        </div>
      )}
      <div className="mt-3">
        <p className="mb-1 text-xs text-paper-dim">{t("secrets.gen.estimated")}</p>
        <Meter bits={generatorEntropy(o)} />
      </div>
      <p className="mt-2 text-xs text-paper-dim">{t("secrets.add.generate.panelBody")}</p>
    </section>
  );
}
