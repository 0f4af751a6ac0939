// Hooks of the shell: the health poll of a workspace and the narrow-screen query.
import { useEffect, useState } from "react";
import type { AppTransport } from "../transport/transport";
import { initialHealth, startHealthPoll, type ServiceHealth } from "../model/health";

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
