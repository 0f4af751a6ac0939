// The whole interface against a scripted native side, for the app-level
// tests: a clean local storage with the agreement accepted, the fake bridge
// installed as the desktop bridge, and a root element to render into.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { AGREEMENT_KEY } from "../shell/AgreementGate";
import { setLanguage } from "../i18n/i18n";
import type { FakeBridge } from "../transport/fakeBridge";

(globalThis as unknown as { IS_REACT_ACT_ENVIRONMENT: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface MountedApp {
  container: HTMLDivElement;
  root: Root;
}

export function mountApp(bridge: FakeBridge): MountedApp {
  window.localStorage.clear();
  window.localStorage.setItem(AGREEMENT_KEY, "accepted");
  (window as unknown as Record<string, unknown>).__VELTRIX_IPC__ = bridge;
  const container = document.createElement("div");
  container.id = "root";
  document.body.appendChild(container);
  return { container, root: createRoot(container) };
}

export function unmountApp(app: MountedApp): void {
  act(() => app.root.unmount());
  app.container.remove();
  setLanguage("en");
}

/** Lets pending promises and effects run for a few turns of the event loop. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i += 1) {
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
  }
}
