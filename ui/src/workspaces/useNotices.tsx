// The status line and error of a workspace with its busy flag, and the line
// that shows them: the error through the localised error view, else the
// status translated, with a button that dismisses both.
import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { useT } from "../i18n/language";
import { translateMessage } from "../i18n/i18n";
import { LocalizedErrorView } from "../components/calculation";
import { errorText } from "../platform/storage";
import { isNetworkError } from "../model/format";
import { downloadOutcomeMessage } from "../model/download";
import { useDownloadOutcomes } from "../shell/hooks";
import { takeDroppedFocus } from "../shell/focus";

export interface Notices {
  notice: string | null;
  error: string | null;
  busy: boolean;
  setNotice: (notice: string | null) => void;
  setError: (error: string | null | ((current: string | null) => string | null)) => void;
  setBusy: (busy: boolean) => void;
  /** Clears the status and the error. */
  clear: () => void;
  /** Runs a command of the workspace: busy while it runs, its failure shown as the error. */
  runBusy: (action: () => Promise<void>) => Promise<void>;
}

export function useNotices(): Notices {
  const [notice, setNotice] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const clear = useCallback(() => {
    setNotice(null);
    setError(null);
  }, []);
  const runBusy = useCallback(async (action: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await action();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  }, []);
  return useMemo(() => ({ notice, error, busy, setNotice, setError, setBusy, clear, runBusy }), [notice, error, busy, clear, runBusy]);
}

export function NoticeLine({ notices }: { notices: Pick<Notices, "notice" | "error" | "clear"> }) {
  const t = useT();
  const { notice, error } = notices;
  // Dismissing removes the focused "×" with the line: the workspace area the
  // line stood in takes the focus instead of the page body.
  const dismissedIn = useRef<HTMLElement | null>(null);
  useEffect(() => {
    if (notice || error || dismissedIn.current === null) return;
    const area = dismissedIn.current;
    dismissedIn.current = null;
    takeDroppedFocus(area);
  }, [notice, error]);
  const dismiss = (
    <button
      type="button"
      className="icon-button"
      aria-label={t("Dismiss notification")}
      onClick={(event) => {
        dismissedIn.current = document.activeElement === event.currentTarget ? event.currentTarget.closest<HTMLElement>("main") : null;
        notices.clear();
      }}
    >
      ×
    </button>
  );
  // The status region stays mounted, empty while there is nothing to say:
  // screen readers announce what appears in a region they already know, and
  // may miss the first message of one that arrives together with it. An
  // error is an alert of its own, shown in place of the status.
  return (
    <>
      {error && (
        <div className="notice-line error" role="alert">
          <LocalizedErrorView message={error} />
          {dismiss}
        </div>
      )}
      <div className="notice-region" role="status">
        {notice && !error && (
          <div className="notice-line">
            <span>{translateMessage(notice)}</span>
            {dismiss}
          </div>
        )}
      </div>
    </>
  );
}

/** Each recovery of the service after being offline clears a network error and says so. */
export function useReconnectNotice(recoveryCount: number, notices: Pick<Notices, "setError" | "setNotice">): void {
  const { setError, setNotice } = notices;
  useEffect(() => {
    if (recoveryCount === 0) return;
    setError((current) => (isNetworkError(current) ? null : current));
    setNotice("Service reconnected automatically");
  }, [recoveryCount, setError, setNotice]);
}

/** Where an export went, or that it failed, as the desktop window reports it while `scope` is shown. */
export function useDownloadNotices(scope: RefObject<HTMLElement | null>, notices: Pick<Notices, "setError" | "setNotice">): void {
  const { setError, setNotice } = notices;
  useDownloadOutcomes(scope, (outcome) => {
    if (outcome.saved) {
      setError(null);
      setNotice(downloadOutcomeMessage(outcome));
    } else {
      setError(downloadOutcomeMessage(outcome));
    }
  });
}
