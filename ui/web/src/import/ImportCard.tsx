// The import card: choose an export file (dialog or drop), review what the
// application read from it (names, kinds and field names only), import the
// chosen rows, then delete the export.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useNavigate } from "react-router-dom";
import { CircleCheck, FileInput, FileUp, ShieldCheck, Trash2, TriangleAlert } from "lucide-react";
import { KindIcon } from "../catalog/KindIcon";
import { hasMessage, usePlural, useTranslate } from "../i18n";
import { commandClient } from "../lib/commandClient";
import { isolate } from "../lib/bidi";
import type { JsonRecord } from "../lib/types";
import {
  IMPORT_FORMATS, PreviewRows, Review, buildPlan, conflictColors, failedText, fieldLabel, fieldSlug, importErrorText, rowLanded, rowWindow,
  type Choice, type CommitResult, type DerivedRow, type ImportPreview, type PreviewRow, type RowEdit,
} from "./importLogic";

type Step = "pick" | "preview" | "done";
type Shred = "idle" | "busy" | "done";

const STEPS: Step[] = ["pick", "preview", "done"];

function ErrorLine({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <p role="alert" className="flex items-start gap-2 text-sm text-bad">
      <TriangleAlert size={16} className="mt-0.5 flex-none" aria-hidden="true" />
      <span>{text}</span>
    </p>
  );
}

export function ImportCard({ onDone }: { onDone?: () => void }) {
  const t = useTranslate();
  const plural = usePlural();
  const navigate = useNavigate();
  const [step, setStep] = useState<Step>("pick");
  const [path, setPath] = useState<string | null>(null);
  const [format, setFormat] = useState<string>("auto");
  // Whether the preview on screen was read in a format the person chose.
  const [forced, setForced] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [preview, setPreview] = useState<ImportPreview | null>(null);
  const [rows, setRows] = useState<PreviewRows | null>(null);
  // The person's renames and choices, by row: only the rows changed.
  const [edits, setEdits] = useState<ReadonlyMap<number, RowEdit>>(new Map());
  const [existingNames, setExistingNames] = useState<ReadonlySet<string>>(new Set());
  const [trashedNames, setTrashedNames] = useState<ReadonlySet<string>>(new Set());
  const [spaces, setSpaces] = useState<{ id: string; name: string }[]>([]);
  const [spaceId, setSpaceId] = useState("");
  const [result, setResult] = useState<CommitResult | null>(null);
  const [shred, setShred] = useState<Shred>("idle");

  const review = useMemo(() => (rows ? new Review(rows, edits, existingNames, trashedNames) : null),
    [rows, edits, existingNames, trashedNames]);
  const selectedCount = review?.selected ?? 0;
  const blocked = review?.blocked ?? false;

  // Files dropped on the window while a file is being chosen.
  useEffect(() => {
    if (step !== "pick") return;
    let off: (() => void) | null = null;
    let gone = false;
    void import("../shell/app").then((m) =>
      m.onDragDrop((e) => {
        if (e.paths.length > 0) takeFile(e.paths[0]);
      }),
    ).then((unlisten) => {
      if (gone) unlisten();
      else off = unlisten;
    }, () => {});
    return () => {
      gone = true;
      off?.();
    };
  }, [step]);

  // A format picked by hand was picked for the file then chosen: another
  // file is read by automatic detection again.
  const pathRef = useRef(path);
  pathRef.current = path;
  const takeFile = (chosen: string) => {
    if (pathRef.current !== null && pathRef.current !== chosen) setFormat("auto");
    setPath(chosen);
    setError(null);
  };

  const reset = () => {
    setStep("pick");
    setPath(null);
    setFormat("auto");
    setForced(false);
    setPreview(null);
    setRows(null);
    setEdits(new Map());
    setResult(null);
    setError(null);
    setShred("idle");
    setSpaceId("");
  };

  const choose = async () => {
    try {
      const m = await import("../shell/app");
      const chosen = await m.openDialog({
        title: t("import.pick.dialogTitle"),
        multiple: false,
        filters: [{ name: t("import.pick.filterName"), extensions: ["1pux", "json", "csv"] }],
      });
      if (typeof chosen === "string" && chosen) takeFile(chosen);
    } catch (e) {
      setError(importErrorText(e, t));
    }
  };

  const analyze = async () => {
    if (!path || busy) return;
    setBusy(true);
    setError(null);
    try {
      const p = (await commandClient.importPreview(path, format === "auto" ? null : format, "rows")) as unknown as ImportPreview;
      const [live, trashed, spaceList] = await Promise.all([
        commandClient.listSecrets(null).catch(() => []),
        commandClient.listDeletedSecrets().catch(() => []),
        commandClient.spaceList().catch(() => []),
      ]);
      setExistingNames(new Set(live.map((s) => s.name)));
      setTrashedNames(new Set(trashed.map((s) => s.name)));
      setSpaces(spaceList.map((s) => ({ id: s.space.id, name: s.space.name })));
      setForced(format !== "auto");
      setPreview(p);
      setRows(new PreviewRows(p.rows, p.shapes, p.too_large ?? []));
      setEdits(new Map());
      setStep("preview");
    } catch (e) {
      setError(importErrorText(e, t));
    } finally {
      setBusy(false);
    }
  };

  const setAll = (choice: Choice, when: (d: DerivedRow) => boolean) => {
    if (review) setEdits(review.withAll(choice, when));
  };
  const edit = useCallback((i: number, change: RowEdit) =>
    setEdits((es) => new Map(es).set(i, { ...es.get(i), ...change })), []);
  const setName = useCallback((i: number, name: string) => edit(i, { name: name.toUpperCase() }), [edit]);
  const setChoice = useCallback((i: number, choice: Choice) => edit(i, { choice }), [edit]);

  const commit = async () => {
    if (!preview || !review || !path || busy || blocked || selectedCount === 0) return;
    setBusy(true);
    setError(null);
    try {
      const plan = buildPlan(review, spaceId) as unknown as JsonRecord[];
      const r = await commandClient.importCommit(path, preview.format_detected, review.rows.count, plan);
      setResult(r);
      setStep("done");
      onDone?.();
    } catch (e) {
      setError(importErrorText(e, t));
    } finally {
      setBusy(false);
    }
  };

  const shredFile = async () => {
    if (!path) return;
    setShred("busy");
    setError(null);
    try {
      await commandClient.importShredFile(path);
      setShred("done");
    } catch (e) {
      setShred("idle");
      setError(importErrorText(e, t));
    }
  };

  return (
    <section className="card flex flex-col gap-4 p-5" aria-labelledby="import-card-title">
      <header className="flex items-center gap-2">
        <span className="text-accent"><FileInput size={18} aria-hidden="true" /></span>
        <h2 id="import-card-title" className="text-base font-semibold">{t("import.card.title")}</h2>
      </header>
      <p className="text-sm text-paper-dim">{t("import.card.help")}</p>
      <ol className="flex flex-wrap gap-2" aria-label={t("import.card.title")}>
        {STEPS.map((s, i) => (
          <li key={s} aria-current={s === step ? "step" : undefined}
            className={`rounded-full px-2.5 py-0.5 text-xs font-medium ${s === step ? "bg-accent/15 text-accent" : "bg-ink-700 text-paper-dim"}`}>
            {i + 1}. {t(`import.step.${s}`)}
          </li>
        ))}
      </ol>

      {step === "pick" && (
        <div className="flex flex-col gap-3">
          <div className="flex flex-col items-start gap-2 rounded-xl border border-dashed border-ink-500 p-4">
            <button type="button" className="btn" onClick={() => void choose()} disabled={busy}>
              <FileUp size={16} aria-hidden="true" /> {t("import.pick.choose")}
            </button>
            <span className="text-sm text-paper-dim">{t("import.pick.drop")}</span>
            {path && <code className="max-w-full truncate font-mono text-xs text-paper" title={path} data-selectable>{path}</code>}
          </div>
          <label className="flex items-center gap-2 text-sm">
            <span className="text-paper-dim">{t("import.pick.format")}</span>
            <select className="input w-64" value={format} onChange={(e) => setFormat(e.target.value)}>
              <option value="auto">{t("import.pick.formatAuto")}</option>
              {IMPORT_FORMATS.map((f) => <option key={f} value={f}>{t(`import.format.${f}`)}</option>)}
            </select>
          </label>
          <p className="text-xs text-paper-faint">{t("import.pick.howto")}</p>
          <div>
            <button type="button" className="btn btn-primary" disabled={!path || busy} onClick={() => void analyze()}>
              {busy ? t("import.pick.analyzing") : t("import.pick.analyze")}
            </button>
          </div>
          <ErrorLine text={error} />
        </div>
      )}

      {step === "preview" && preview && review && (
        <div className="flex flex-col gap-3">
          <div className="flex flex-col gap-0.5 text-sm">
            <span className="text-paper-dim">
              {t(forced ? "import.preview.chosen" : "import.preview.detected", { format: t(`import.format.${preview.format_detected}`) })}
            </span>
            <span className="font-medium">{plural("import.preview.ready", preview.counts.total)}</span>
            {preview.counts.conflicts > 0 && <span className="text-warn">{plural("import.preview.conflicts", preview.counts.conflicts)}</span>}
            {review.rows.tooLarge.size > 0 && <span className="text-bad">{plural("import.preview.tooLarge", review.rows.tooLarge.size)}</span>}
            {preview.counts.unsupported > 0 && <span className="text-paper-dim">{plural("import.preview.unsupported", preview.counts.unsupported)}</span>}
            <SkippedList skipped={preview.skipped} />
            <span className="mt-1 flex items-center gap-1.5 text-paper-dim">
              <ShieldCheck size={14} className="text-good" aria-hidden="true" /> {t("import.preview.privacy")}
            </span>
          </div>
          <div className="flex flex-wrap items-center gap-2">
            <button type="button" className="btn px-2.5 py-1 text-xs" disabled={busy}
              onClick={() => setAll("import", (d) => d.conflict === "none")}>{t("import.preview.includeAll")}</button>
            <button type="button" className="btn px-2.5 py-1 text-xs" disabled={busy || preview.counts.conflicts === 0}
              onClick={() => setAll("skip", (d) => d.conflict !== "none")}>{t("import.preview.skipAllConflicts")}</button>
            <label className="ml-auto flex items-center gap-2 text-sm">
              <span className="text-paper-dim">{t("import.preview.space")}</span>
              <select className="input w-44" value={spaceId} onChange={(e) => setSpaceId(e.target.value)}>
                <option value="">{t("import.preview.spaceNone")}</option>
                {spaces.map((s) => <option key={s.id} value={s.id}>{s.name}</option>)}
              </select>
            </label>
          </div>
          <ReviewTable review={review} disabled={busy} onName={setName} onChoice={setChoice} />
          <p className="text-xs text-paper-faint">{t("import.preview.tagNote", { tag: preview.import_tag })}</p>
          <ErrorLine text={error} />
          <div className="flex flex-wrap items-center gap-2">
            <button type="button" className="btn btn-primary" disabled={busy || blocked || selectedCount === 0}
              onClick={() => void commit()}>
              {busy ? t("import.run.busy") : plural("import.preview.commit", selectedCount)}
            </button>
            <button type="button" className="btn btn-ghost" disabled={busy} onClick={reset}>{t("import.preview.back")}</button>
            {selectedCount === 0 && <span className="text-sm text-paper-dim">{t("import.preview.nothing")}</span>}
          </div>
        </div>
      )}

      {step === "done" && result && rows && (
        <DoneStep result={result} rows={rows} edits={edits} path={path} shred={shred} error={error}
          onShred={() => void shredFile()} onAgain={reset}
          onView={() => navigate(`/secrets?q=${encodeURIComponent(`tag:${result.tag}`)}`)} />
      )}
    </section>
  );
}

/**
 * The last step. Every row that did not land is listed with why, the rows
 * the vault could not take included; the export, which then still holds the
 * only copy of them, is offered for deletion only when every chosen row is
 * in the vault.
 */
function DoneStep({ result, rows, edits, path, shred, error, onShred, onAgain, onView }: {
  result: CommitResult;
  rows: PreviewRows;
  edits: ReadonlyMap<number, RowEdit>;
  path: string | null;
  shred: Shred;
  error: string | null;
  onShred: () => void;
  onAgain: () => void;
  onView: () => void;
}) {
  const t = useTranslate();
  const plural = usePlural();
  const problems = [
    ...[...rows.tooLarge].map((i) => ({ name: edits.get(i)?.name ?? rows.name(i), code: "too_large" })),
    ...result.failed,
  ];
  const missing = problems.filter((f) => !rowLanded(f.code)).length;
  return (
    <div className="flex flex-col gap-3">
      <div className="flex items-center gap-2">
        {missing === 0 ? <CircleCheck size={18} className="text-good" aria-hidden="true" />
          : <TriangleAlert size={18} className="text-warn" aria-hidden="true" />}
        <span className="font-semibold">{missing === 0 ? t("import.done.title") : plural("import.done.notImported", missing)}</span>
      </div>
      <p className="text-sm text-paper-dim">
        {t("import.done.counts", {
          added: plural("import.done.added", result.added), updated: plural("import.done.updated", result.updated),
          // The rows the vault could not take went as skipped: they count among the problems.
          skipped: plural("import.done.skipped", Math.max(0, result.skipped - rows.tooLarge.size)),
          failed: plural("import.done.failed", problems.length),
        })}
      </p>
      {problems.length > 0 && (
        <div className="flex flex-col gap-1">
          <span className="text-sm font-medium">{t("import.done.failedTitle")}</span>
          <ul className="max-h-40 overflow-auto text-sm" aria-label={t("import.done.failedTitle")}>
            {problems.map((f, i) => (
              <li key={i}><code className="font-mono">{f.name}</code> — {failedText(f.code, t)}</li>
            ))}
          </ul>
        </div>
      )}
      {result.added + result.updated > 0 && (
        <div>
          <button type="button" className="btn" onClick={onView}>{t("import.done.view")}</button>
        </div>
      )}
      {missing > 0 ? (
        <div className="flex flex-col gap-2 rounded-xl border border-ink-600 p-4">
          <div className="flex items-center gap-2 font-medium">
            <TriangleAlert size={16} className="text-warn" aria-hidden="true" /> {t("import.done.keepTitle")}
          </div>
          <p className="text-sm">{plural("import.done.keepHelp", missing)}</p>
          <code className="truncate font-mono text-xs text-paper-dim" title={path ?? ""} data-selectable>{path}</code>
        </div>
      ) : (
        <div className="flex flex-col gap-2 rounded-xl border border-warn/40 bg-warn/10 p-4">
          <div className="flex items-center gap-2 font-medium text-warn">
            <TriangleAlert size={16} aria-hidden="true" /> {t("import.done.deleteTitle")}
          </div>
          <p className="text-sm">{t("import.done.deleteHelp")}</p>
          <code className="truncate font-mono text-xs text-paper-dim" title={path ?? ""} data-selectable>{path}</code>
          {shred === "done" ? (
            <span className="flex items-center gap-2 text-sm text-good">
              <CircleCheck size={16} aria-hidden="true" /> {t("import.done.shredded")}
            </span>
          ) : (
            <div>
              <button type="button" className="btn btn-danger" disabled={shred === "busy"} onClick={onShred}>
                <Trash2 size={16} aria-hidden="true" /> {shred === "busy" ? t("import.done.shredding") : t("import.done.shred")}
              </button>
            </div>
          )}
          <p className="text-xs text-paper-faint">{t("import.done.shredNote")}</p>
        </div>
      )}
      <ErrorLine text={error} />
      <div>
        <button type="button" className="btn btn-ghost" onClick={onAgain}>{t("import.done.again")}</button>
      </div>
    </div>
  );
}

/** The height of one review row, in pixels: every row is drawn at it. */
export const REVIEW_ROW_HEIGHT = 80;
/** The review table's viewport (28 rem) before it is measured. */
const REVIEW_VIEWPORT = 448;
/** Rows drawn beyond each edge of the viewport. */
const REVIEW_OVERSCAN = 6;

/**
 * The review table. An export can hold tens of thousands of items: only the
 * rows in view are drawn, each at a fixed height, between two spacer rows
 * that keep the scroll bar true to the whole list; each drawn row is read
 * from the preview's text, and the names and choices the person changed live
 * in the card's state, not in the controls.
 */
function ReviewTable({ review, disabled, onName, onChoice }: {
  review: Review;
  disabled: boolean;
  onName: (i: number, name: string) => void;
  onChoice: (i: number, choice: Choice) => void;
}) {
  const t = useTranslate();
  const scroller = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 0 });
  const measure = () => {
    const el = scroller.current;
    if (!el) return;
    setView((v) => (v.top === el.scrollTop && v.height === el.clientHeight ? v : { top: el.scrollTop, height: el.clientHeight }));
  };
  useLayoutEffect(() => {
    measure();
    const el = scroller.current;
    const ro = el && typeof ResizeObserver === "function" ? new ResizeObserver(() => measure()) : null;
    if (el && ro) ro.observe(el);
    return () => ro?.disconnect();
  }, []);
  const count = review.rows.count;
  const { from, to } = rowWindow(count, view.top, view.height > 0 ? view.height : REVIEW_VIEWPORT, REVIEW_ROW_HEIGHT, REVIEW_OVERSCAN);
  const shown = [];
  for (let i = from; i < to; ++i) {
    shown.push(
      <ImportPreviewRow key={i} at={i} item={review.rows.row(i)} derived={review.row(i)} disabled={disabled}
        onName={onName} onChoice={onChoice} />,
    );
  }
  return (
    <div ref={scroller} className="max-h-[28rem] overflow-auto rounded-xl border border-ink-700" onScroll={measure}
      data-testid="import-review-scroller">
      <table className="w-full border-collapse text-sm" aria-rowcount={count + 1}>
        <thead className="sticky top-0 z-10 bg-ink-800 text-left text-xs text-paper-dim">
          <tr aria-rowindex={1}>
            <th className="px-3 py-2 font-medium">{t("import.preview.col.item")}</th>
            <th className="hidden px-3 py-2 font-medium md:table-cell">{t("import.preview.col.fields")}</th>
            <th className="px-3 py-2 font-medium">{t("import.preview.col.status")}</th>
            <th className="px-3 py-2 font-medium">{t("import.preview.col.action")}</th>
          </tr>
        </thead>
        <tbody>
          {from > 0 && <tr aria-hidden="true" style={{ height: from * REVIEW_ROW_HEIGHT }} />}
          {shown}
          {to < count && <tr aria-hidden="true" style={{ height: (count - to) * REVIEW_ROW_HEIGHT }} />}
        </tbody>
      </table>
    </div>
  );
}

/** The export's entries that produce no secret, each with why. */
function SkippedList({ skipped }: { skipped: ImportPreview["skipped"] }) {
  const t = useTranslate();
  if (skipped.length === 0) return null;
  const reason = (r: string) => (hasMessage(`import.skipped.reason.${r}`) ? t(`import.skipped.reason.${r}`) : r);
  return (
    <ul className="mb-1 ml-1 max-h-32 overflow-y-auto border-l-2 border-ink-700 pl-3 text-xs text-paper-dim scroll-thin"
      aria-label={t("import.skipped.title")}>
      {skipped.map((e, i) => (
        <li key={i} className="break-words">
          <span className="text-paper">{e.title.trim() === "" ? t("import.skipped.untitled") : <bdi>{e.title}</bdi>}</span>
          {" — "}{reason(e.reason)}
        </li>
      ))}
    </ul>
  );
}

function ImportPreviewRow({ at, item, derived, disabled, onName, onChoice }: {
  at: number;
  item: PreviewRow;
  derived: DerivedRow;
  disabled: boolean;
  onName: (i: number, name: string) => void;
  onChoice: (i: number, choice: Choice) => void;
}) {
  const t = useTranslate();
  const skipped = derived.choice === "skip";
  const bad = !derived.valid || (derived.duplicate && !skipped);
  let note: { text: string; tone: string } | null = null;
  if (derived.tooLarge) note = { text: t("import.preview.tooLargeNote"), tone: "text-bad" };
  else if (!derived.valid) note = { text: t("import.preview.invalidName"), tone: "text-bad" };
  else if (derived.duplicate) note = { text: t("import.preview.duplicateName"), tone: "text-bad" };
  else if (derived.conflict !== "none" && skipped) note = { text: t("import.preview.nameTaken"), tone: "text-warn" };
  const [, title, kind, fields, folder] = item;
  const shown = fields.slice(0, 4);
  const rest = fields.length - shown.length;
  return (
    <tr className={`border-t border-ink-700 align-top ${skipped ? "opacity-55" : ""}`} aria-rowindex={at + 2}
      style={{ height: REVIEW_ROW_HEIGHT }}>
      <td className="px-3 py-2">
        <div className="flex items-start gap-2">
          <KindIcon kind={kind} size={24} title={t(`secrets.add.kind.${kind}`)} />
          <div className="flex min-w-0 flex-col gap-0.5">
            <input className="input w-56 py-1 font-mono text-xs" value={derived.name} spellCheck={false} disabled={disabled}
              aria-label={t("import.preview.nameLabel", { title })} aria-invalid={bad || undefined}
              onChange={(e) => onName(at, e.target.value)} />
            <span className="max-w-56 truncate text-xs text-paper-faint">
              {t("import.preview.from", { title: isolate(title) })}{folder ? <> · <bdi>{folder}</bdi></> : ""}
            </span>
            {note && <span className={`truncate text-xs ${note.tone}`}>{note.text}</span>}
          </div>
        </div>
      </td>
      <td className="hidden px-3 py-2 md:table-cell">
        {fields.length === 0 ? (
          <span className="text-xs text-paper-faint">{t("import.preview.noFields")}</span>
        ) : (
          <div className="flex max-h-12 max-w-64 flex-wrap gap-1 overflow-hidden">
            {shown.map((f) => (
              <span key={fieldSlug(f)} title={fieldLabel(f) ?? fieldSlug(f)}
                className="max-w-28 truncate rounded-md bg-ink-700 px-1.5 py-0.5 font-mono text-xs text-paper-dim">{fieldSlug(f)}</span>
            ))}
            {rest > 0 && <span className="rounded-md bg-ink-700 px-1.5 py-0.5 text-xs text-paper-dim">+{rest}</span>}
          </div>
        )}
      </td>
      <td className="px-3 py-2">
        <span className={`whitespace-nowrap rounded-md px-1.5 py-0.5 text-xs font-medium ${derived.tooLarge ? conflictColors.trashed : conflictColors[derived.conflict]}`}>
          {derived.tooLarge ? t("import.conflict.tooLarge") : t(`import.conflict.${derived.conflict}`)}
        </span>
      </td>
      <td className="px-3 py-2">
        <select className="input w-auto min-w-40" value={derived.choice} disabled={disabled}
          aria-label={`${t("import.preview.col.action")}: ${derived.name}`}
          onChange={(e) => onChoice(at, e.target.value as Choice)}>
          {derived.options.map((o) => (
            <option key={o} value={o}>{t(o === "import" ? "import.action.add" : `import.action.${o}`)}</option>
          ))}
        </select>
      </td>
    </tr>
  );
}
