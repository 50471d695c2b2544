// The full page of one secret.
import { ArrowLeft, Plus, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useLocation, useNavigate, useParams, useSearchParams } from "react-router-dom";
import { forgetFavorite, syncFavorite, syncFavorites, toggleFavorite, useFavorites } from "../../favorites/favorites";
import { useI18n } from "../../i18n";
import { commandClient } from "../../lib/commandClient";
import { useClearedWhenDaemonAnswers } from "../../vault/daemonAnswers";
import { useVaultUnlocks } from "../../vault/unlocks";
import { secretErrorMessage } from "../../lib/errors";
import type { SecretMeta, SecretStats } from "../../lib/types";
import { ConfirmDialog } from "../../widgets/ConfirmDialog";
import { SkeletonRows } from "../../widgets/SkeletonRows";
import { toast } from "../../widgets/toast";
import { useRevealCopy, type RevealCopy } from "../../widgets/useRevealCopy";
import { AccessCard } from "./AccessCard";
import { FieldEditor } from "./FieldEditor";
import { InventoryEditor } from "./InventoryEditor";
import { MetadataEditor } from "./MetadataEditor";
import { ClassificationCard, DeploymentMap, InventoryView, ProjectsCard, RelatedSecrets, Timeline } from "./PageCards";
import { SecretHeader } from "./SecretHeader";
import { duplicateAsCopy } from "./duplicate";
import { inventoryEmpty } from "./pageLogic";

function RevealCaptureConfirm({ reveal }: { reveal: RevealCopy }) {
  const { t } = useI18n();
  const o = reveal.pendingCaptureOverride;
  return (
    <ConfirmDialog
      open={o !== null}
      destructive
      title={t("secrets.capture.title")}
      body={<>{t("secrets.capture.bodyPre")} <span className="font-mono text-paper">'{o?.name ?? ""}'</span> {t("secrets.capture.bodyPost")}</>}
      confirmLabel={t("secrets.capture.confirm")}
      cancelLabel={t("common.cancel")}
      onConfirm={() => void reveal.onConfirmCaptureOverride()}
      onCancel={reveal.cancelCaptureOverride}
    />
  );
}

export function SecretPage() {
  const { t } = useI18n();
  const { name = "" } = useParams();
  const [search] = useSearchParams();
  const navigate = useNavigate();
  const location = useLocation();
  const favorites = useFavorites();
  const [data, setData] = useState<{ secret: SecretMeta; stats: SecretStats } | null>(null);
  const [all, setAll] = useState<SecretMeta[]>([]);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [asking, setAsking] = useState(false);
  const [inventoryOpen, setInventoryOpen] = useState(false);
  const [editing, setEditing] = useState(false);
  const reveal = useRevealCopy(setActionError);
  const current = useRef(name);
  current.current = name;

  const load = useCallback(async () => {
    const wanted = name;
    try {
      const d = await commandClient.describeSecret(wanted);
      if (current.current !== wanted) return;
      setData(d);
      syncFavorite(d.secret);
      setLoadError(null);
    } catch (e) {
      if (current.current === wanted) setLoadError(secretErrorMessage(e, t));
      return;
    }
    try {
      const list = await commandClient.listSecrets(null);
      if (current.current !== wanted) return;
      setAll(list);
      void syncFavorites(list);
    } catch {
      // The related secrets and the copy name wait for the next load.
    }
  }, [name, t]);

  useEffect(() => {
    setData(null);
    setLoadError(null);
    setActionError(null);
    void load();
    return () => {
      current.current = "";
    };
  }, [load]);

  // A failure because the daemon was out of reach goes when it answers again;
  // a page that could not be read is read again then.
  const clearAction = useCallback(() => setActionError(null), []);
  useClearedWhenDaemonAnswers(actionError, clearAction, t);
  const reload = useCallback(() => void load(), [load]);
  useClearedWhenDaemonAnswers(loadError, reload, t);

  // A load made while the vault was locked showed the locked error: read the
  // secret again as soon as the vault is unlocked.
  const unlocks = useVaultUnlocks();
  const seenUnlocks = useRef(unlocks);
  useEffect(() => {
    if (seenUnlocks.current === unlocks) return;
    seenUnlocks.current = unlocks;
    void load();
  }, [unlocks, load]);

  const back = () => {
    if (location.key === "default") navigate("/secrets");
    else navigate(-1);
  };

  const secret = data?.secret ?? null;
  const duplicate = async () => {
    if (!secret) return;
    try {
      const created = await duplicateAsCopy(secret.name, all);
      toast.success(t("model.duplicate.done", { name: created.name }));
      navigate(`/secrets/${encodeURIComponent(created.name)}`);
    } catch (e) {
      setActionError(secretErrorMessage(e, t));
    }
  };

  const remove = async () => {
    setAsking(false);
    try {
      await commandClient.softDeleteSecret(name);
      forgetFavorite(name);
      navigate("/secrets");
    } catch (e) {
      setActionError(secretErrorMessage(e, t));
    }
  };

  const errCard = (text: string, about?: string) => (
    <div className="card border-bad/50 bg-bad/10 px-4 py-3 text-sm text-bad" role="alert">
      {about !== undefined && <><span className="break-all font-mono font-semibold">{about}:</span>{" "}</>}
      {text}
    </div>
  );

  return (
    <div className="mx-auto flex w-full max-w-5xl flex-col gap-4 p-6">
      <div className="flex items-center justify-between">
        <button type="button" className="btn btn-ghost px-2" onClick={back}>
          <ArrowLeft size={15} aria-hidden="true" />{t("secrets.detail.back")}
        </button>
        {secret && (
          <button type="button" className={`btn ${editing ? "btn-primary" : ""}`} aria-pressed={editing} onClick={() => setEditing((e) => !e)}>
            {editing ? t("secrets.detail.done") : t("secrets.detail.edit")}
          </button>
        )}
      </div>
      {loadError && errCard(loadError, name)}
      {!data && !loadError && <SkeletonRows rows={4} />}
      {data && secret && !loadError && (
        <>
          <SecretHeader
            secret={secret}
            favorite={favorites.has(secret.name)}
            onToggleFavorite={() => toggleFavorite(secret.name)}
            onDelete={() => setAsking(true)}
            onDuplicate={() => void duplicate()}
          />
          <FieldEditor secret={secret} reveal={reveal} onChanged={load} onError={setActionError} initialAddField={search.get("addField")} />
          <AccessCard secret={secret} onChanged={load} onError={setActionError} />
          <h2 className="mt-2 font-semibold">{t("secrets.detail.organisation")}</h2>
          <div className="grid grid-cols-1 gap-4 md:grid-cols-2">
            <ClassificationCard secret={secret} onChanged={load} onError={setActionError} />
            <InventoryView secret={secret} editable={editing} onEdit={() => setInventoryOpen(true)} />
            <ProjectsCard secret={secret} onChanged={load} onError={setActionError} />
          </div>
          {(editing || (secret.inventory?.usages ?? []).length > 0) && <DeploymentMap secret={secret} />}
          {!editing && inventoryEmpty(secret.inventory) && (
            <button type="button" className="flex items-center justify-center gap-2 rounded-xl border border-dashed border-ink-600 py-3 text-sm text-paper-dim hover:text-paper"
              onClick={() => setEditing(true)}>
              <Plus size={14} aria-hidden="true" />{t("secrets.detail.addDetails")}
            </button>
          )}
          {editing && <MetadataEditor secret={secret} onMetadataChanged={load} onError={setActionError} />}
          <Timeline name={secret.name} stats={data.stats} />
          <RelatedSecrets secret={secret} all={all} />
          <InventoryEditor open={inventoryOpen} secret={secret} all={all} onClose={() => setInventoryOpen(false)}
            onSaved={() => { setInventoryOpen(false); void load(); }} />
        </>
      )}
      <ConfirmDialog
        open={asking}
        destructive
        title={t("secrets.delete.title")}
        body={<>{t("secrets.delete.bodyPre")} <span className="font-mono text-paper">'{name}'</span> {t("secrets.delete.bodyPost")}</>}
        confirmLabel={t("secrets.delete.confirm")}
        cancelLabel={t("common.cancel")}
        onConfirm={() => void remove()}
        onCancel={() => setAsking(false)}
      />
      <RevealCaptureConfirm reveal={reveal} />
      {/* Over the page, not in its flow: the control just used stays where it was. */}
      {actionError && (
        <div className="card fixed top-4 left-1/2 z-30 flex w-[min(36rem,calc(100vw-2rem))] -translate-x-1/2 items-start gap-3 border-bad/50 bg-ink-800 px-4 py-3 text-sm text-bad shadow-lg"
          role="alert" data-testid="action-error">
          <span className="min-w-0 flex-1 break-words">{actionError}</span>
          <button type="button" className="flex-none leading-none text-paper-faint hover:text-paper" aria-label={t("a11y.dismiss")}
            onClick={() => setActionError(null)}>
            <X size={14} aria-hidden="true" />
          </button>
        </div>
      )}
    </div>
  );
}
