import { TriangleExclamationPoint } from "lucide-react";
import { useState } from "react";
import { useTranslate } from "../i18n";
import { commandClient } from "../lib/commandClient";
import { failureText } from "../lib/errors";
import { copyText } from "../shell/clipboard";

/** The whole-window screen shown when rendering failed. */
export function ErrorScreen({ error }: { error: unknown }) {
  const t = useTranslate();
  const [copy, setCopy] = useState<"copied" | "failed" | null>(null);

  const copyDiagnostic = async () => {
    try {
      let text: string;
      try {
        text = await commandClient.copyDiagnosticJson();
      } catch {
        text = JSON.stringify({ error: failureText(error), generated_at: new Date().toISOString() }, null, 2);
      }
      await copyText(text);
      setCopy("copied");
    } catch {
      setCopy("failed");
    }
  };

  return (
    <div className="drag-region fixed inset-0 z-50 flex items-center justify-center bg-ink-950 p-6" role="alertdialog" aria-modal="true" aria-label={t("errorBoundary.title")}>
      <div className="card w-full max-w-md p-6">
        <TriangleExclamationPoint size={28} className="text-warn" aria-hidden="true" />
        <h1 className="mt-3 text-lg font-semibold">{t("errorBoundary.title")}</h1>
        <p className="mt-2 text-sm text-paper-dim">{t("errorBoundary.body")}</p>
        <div className="mt-5 flex gap-2">
          <button type="button" className="btn btn-primary" onClick={() => window.location.reload()}>{t("errorBoundary.reload")}</button>
          <button type="button" className="btn" onClick={copyDiagnostic}>{t("errorBoundary.copyDiagnostic")}</button>
        </div>
        <p className={`mt-3 min-h-5 text-sm ${copy === "copied" ? "text-good" : "text-bad"}`} aria-live="polite">
          {copy === "copied" ? t("errorBoundary.copied") : copy === "failed" ? t("errorBoundary.copyFailed") : ""}
        </p>
      </div>
    </div>
  );
}
