// Hooks of the shell: the health poll of a workspace, the narrow-screen
// query and the reports of finished downloads.
import { useEffect, useRef, useState, type RefObject } from "react";
import type { AppTransport } from "../transport/transport";
import { initialHealth, startHealthPoll, type ServiceHealth } from "../model/health";
import { DOWNLOAD_EVENT, readDownloadOutcome, type DownloadOutcome } from "../model/download";

export function useServiceHealth(transport: Pick<AppTransport, "health">): ServiceHealth {
  const [health, setHealth] = useState<ServiceHealth>(initialHealth);
  useEffect(() => {
    const poll = startHealthPoll(() => transport.health(), (update) => setHealth(update));
    return () => poll.stop();
  }, [transport]);
  return health;
}

const NARROW = "(max-width: 1023px)";

export function useNarrowScreen(): boolean {
  const [narrow, setNarrow] = useState(() => typeof window.matchMedia === "function" && window.matchMedia(NARROW).matches);
  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const query = window.matchMedia(NARROW);
    const update = () => setNarrow(query.matches);
    query.addEventListener("change", update);
    update();
    return () => query.removeEventListener("change", update);
  }, []);
  return narrow;
}

/**
 * Calls `onOutcome` for each download the desktop window reports, while the
 * element of `scope` is shown: exports start from the workspace on screen,
 * so a hidden workspace leaves the report to the shown one.
 */
export function useDownloadOutcomes(scope: RefObject<HTMLElement | null>, onOutcome: (outcome: DownloadOutcome) => void): void {
  const handler = useRef(onOutcome);
  useEffect(() => {
    handler.current = onOutcome;
  });
  useEffect(() => {
    const listen = (event: Event) => {
      const element = scope.current;
      if (!element || element.closest("[hidden]")) return;
      const outcome = readDownloadOutcome((event as CustomEvent<unknown>).detail);
      if (outcome) handler.current(outcome);
    };
    window.addEventListener(DOWNLOAD_EVENT, listen);
    return () => window.removeEventListener(DOWNLOAD_EVENT, listen);
  }, [scope]);
}
