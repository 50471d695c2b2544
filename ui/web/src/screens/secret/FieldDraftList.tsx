import { GripVertical, Trash2, Undo2 } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useI18n } from "../../i18n";
import { typedAs } from "../../widgets/typedAs";
import { fieldKindOrder, moveDraft, normalizeSlug, slugTaken, type FieldDraft } from "./fieldDrafts";

const typedSlug = typedAs(normalizeSlug);

interface Props {
  secretName: string;
  drafts: FieldDraft[];
  onChange: (next: FieldDraft[]) => void;
  disabled: boolean;
}

export function FieldDraftList({ secretName, drafts, onChange, disabled }: Props) {
  const { t } = useI18n();
  const [dragging, setDragging] = useState<number | null>(null);
  const [announce, setAnnounce] = useState("");
  const [focusOn, setFocusOn] = useState<string | null>(null);
  const grips = useRef(new Map<string, HTMLButtonElement>());

  useEffect(() => {
    if (focusOn === null) return;
    grips.current.get(focusOn)?.focus();
    setFocusOn(null);
  }, [focusOn, drafts]);

  const patch = (i: number, p: Partial<FieldDraft>) => onChange(drafts.map((d, j) => (j === i ? { ...d, ...p } : d)));
  const nameOf = (d: FieldDraft) => d.label.trim() || d.slug || d.original;

  const onGripKey = (i: number, e: KeyboardEvent<HTMLButtonElement>) => {
    const to = e.key === "ArrowUp" ? i - 1 : e.key === "ArrowDown" ? i + 1 : null;
    if (to === null) return;
    e.preventDefault();
    if (to < 0 || to >= drafts.length) return;
    const moved = drafts[i];
    onChange(moveDraft(drafts, i, to));
    setFocusOn(moved.original);
    setAnnounce(t("secrets.fields.reordered", { field: nameOf(moved), position: to + 1, total: drafts.length }));
  };

  return (
    <div className="mt-3 flex flex-col gap-2">
      <p className="text-xs text-paper-faint">{t("secrets.fields.editHelp")}</p>
      <ul className="flex flex-col gap-2">
        {drafts.map((d, i) => {
          const taken = slugTaken(drafts, i);
          return (
            <li
              key={d.original}
              data-testid={`draft-${d.original}`}
              className={`rounded-lg border border-ink-700 p-2 ${d.removed ? "opacity-60" : ""} ${dragging === i ? "ring-1 ring-accent" : ""}`}
              onDragOver={(e) => {
                if (dragging === null) return;
                e.preventDefault();
                if (dragging !== i) {
                  onChange(moveDraft(drafts, dragging, i));
                  setDragging(i);
                }
              }}
              onDrop={(e) => e.preventDefault()}
            >
              {/* In a narrow panel the kind and remove buttons wrap below the names, which keep room to be read. */}
              <div className="flex flex-wrap items-center gap-2">
                <button
                  type="button"
                  ref={(el) => {
                    if (el) grips.current.set(d.original, el);
                    else grips.current.delete(d.original);
                  }}
                  className="icon-btn cursor-grab"
                  draggable={!disabled}
                  aria-label={t("secrets.fields.reorderAria", { field: nameOf(d), position: i + 1, total: drafts.length })}
                  title={t("secrets.fields.reorderTitle")}
                  onDragStart={(e) => {
                    e.dataTransfer?.setData("text/plain", d.original);
                    setDragging(i);
                  }}
                  onDragEnd={() => setDragging(null)}
                  onKeyDown={(e) => onGripKey(i, e)}
                >
                  <GripVertical size={14} aria-hidden="true" />
                </button>
                <input className="input min-w-28 flex-1" maxLength={128} placeholder={d.slug} value={d.label} disabled={d.removed || disabled}
                  aria-label={t("secrets.fields.labelLabel")} onChange={(e) => patch(i, { label: e.target.value })} />
                <input className="input min-w-28 flex-1 font-mono" value={d.slug} disabled={d.removed || disabled} spellCheck={false} ref={typedSlug}
                  aria-label={t("secrets.fields.slugLabel")} onChange={(e) => patch(i, { slug: normalizeSlug(e.target.value) })} />
                <select className="input w-auto flex-none" value={d.kind} disabled={d.removed || disabled} aria-label={t("secrets.fields.kindLabel")}
                  onChange={(e) => patch(i, { kind: e.target.value })}>
                  {!fieldKindOrder.includes(d.kind as never) && <option value={d.kind}>{d.kind}</option>}
                  {fieldKindOrder.map((k) => <option key={k} value={k}>{t(`secrets.fieldKind.${k}`)}</option>)}
                </select>
                <button type="button" className="icon-btn" disabled={disabled}
                  aria-label={d.removed ? t("secrets.fields.undoRemove") : t("secrets.fields.removeTitle")}
                  title={d.removed ? t("secrets.fields.undoRemove") : t("secrets.fields.removeTitle")}
                  onClick={() => patch(i, { removed: !d.removed })}>
                  {d.removed ? <Undo2 size={14} aria-hidden="true" /> : <Trash2 size={14} aria-hidden="true" />}
                </button>
              </div>
              <p className="mt-1 text-[11px] text-paper-faint">
                {t("secrets.fields.resolvesAs")} <code className="font-mono">{`{{${secretName}.${d.slug.trim() || d.original}}}`}</code>
              </p>
              {taken && <p className="mt-1 text-xs text-bad">{t("secrets.fields.nameTaken")}</p>}
              {d.removed && <p className="mt-1 text-xs text-warn">{t("secrets.fields.markedForRemoval")}</p>}
            </li>
          );
        })}
      </ul>
      <div className="sr-only" aria-live="polite">{announce}</div>
    </div>
  );
}
