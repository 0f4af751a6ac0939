// Holds the workspaces: makes the one transport, mounts the rectangle
// workspace always and the others the first time they are shown, and keeps
// every mounted workspace alive (hidden) so its watch and draft survive. A
// workspace switched to is shown from its top, and the keyboard focus moves
// into it.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { takeDroppedFocus } from "./focus";
import { createDesktopTransport, type AppTransport } from "../transport/transport";
import { readStored, writeStored } from "../platform/storage";
import { RectangleWorkspace } from "../workspaces/rectangles/RectangleWorkspace";
import { PolygonWorkspace } from "../workspaces/polygons/PolygonWorkspace";
import { BoxWorkspace } from "../workspaces/boxes/BoxWorkspace";
import type { WorkspaceMode } from "./chrome";

export const WORKSPACE_KEY = "veltrix.workspace-mode";

export function storedWorkspaceMode(): WorkspaceMode {
  const stored = readStored(WORKSPACE_KEY);
  return stored === "irregular" || stored === "box" ? stored : "rectangular";
}

export interface WorkspaceProps {
  transport: AppTransport;
  onSwitch: (mode: WorkspaceMode) => void;
  mode?: WorkspaceMode;
}

export function WorkspaceContainer() {
  const [transport] = useState<AppTransport>(() => createDesktopTransport());
  const [mode, setMode] = useState<WorkspaceMode>(storedWorkspaceMode);
  const [mounted, setMounted] = useState<Set<WorkspaceMode>>(() => new Set<WorkspaceMode>(["rectangular", storedWorkspaceMode()]));

  useEffect(() => {
    writeStored(WORKSPACE_KEY, mode);
    setMounted((current) => (current.has(mode) ? current : new Set([...current, mode])));
  }, [mode]);

  // The page scrolls as a whole, and the workspaces share it: after a switch
  // the page would stay scrolled as far down as the workspace left, past the
  // end of a shorter one. The page and the shown workspace's main area go
  // back to the top before the switch is drawn.
  const shown = useRef(mode);
  useLayoutEffect(() => {
    if (shown.current === mode) return;
    shown.current = mode;
    (document.scrollingElement ?? document.documentElement).scrollTop = 0;
    for (const main of document.querySelectorAll<HTMLElement>(".workspace-host:not([hidden]) main.workspace")) main.scrollTop = 0;
  }, [mode]);

  // Each workspace has its own top bar, and the one whose button was pressed
  // is hidden by the switch, which drops the focus to the page. The element
  // that had the focus is remembered at the switch; when it was in the
  // workspace left, then once the workspace switched to is drawn (a first
  // switch mounts it), the same control of its top bar takes the focus, or
  // else its main area.
  const hosts = useRef<Partial<Record<WorkspaceMode, HTMLDivElement | null>>>({});
  const switchedFrom = useRef<Element | null>(null);
  const switchTo = (next: WorkspaceMode) => {
    switchedFrom.current = document.activeElement;
    setMode(next);
  };
  useEffect(() => {
    const from = switchedFrom.current;
    const host = hosts.current[mode];
    if (!from || !host) return;
    switchedFrom.current = null;
    if (!from.closest(".workspace-host") || host.contains(from)) return;
    takeDroppedFocus(sameTopBarControl(from, host), host.querySelector<HTMLElement>("main.workspace"));
  }, [mode, mounted]);

  const hostRef = (which: WorkspaceMode) => (element: HTMLDivElement | null) => {
    hosts.current[which] = element;
  };
  return (
    <>
      <div hidden={mode !== "rectangular"} className="workspace-host" ref={hostRef("rectangular")}>
        <RectangleWorkspace transport={transport} onUsePolygons={() => switchTo("irregular")} onUsePacking={() => switchTo("box")} />
      </div>
      {mounted.has("irregular") && (
        <div hidden={mode !== "irregular"} className="workspace-host" ref={hostRef("irregular")}>
          <PolygonWorkspace transport={transport} onSwitch={switchTo} mode="irregular" />
        </div>
      )}
      {mounted.has("box") && (
        <div hidden={mode !== "box"} className="workspace-host" ref={hostRef("box")}>
          <BoxWorkspace transport={transport} onSwitch={switchTo} mode="box" />
        </div>
      )}
    </>
  );
}

/** The button of the host's top bar at the same place (same labelled group, same position) as a top-bar button of another workspace. */
function sameTopBarControl(from: Element, host: HTMLElement): HTMLElement | null {
  const group = from.closest(".topbar [role=group]");
  if (!group) return null;
  const index = Array.from(group.querySelectorAll("button")).indexOf(from as HTMLButtonElement);
  const label = group.getAttribute("aria-label");
  const counterpart = Array.from(host.querySelectorAll(".topbar [role=group]")).find((candidate) => candidate.getAttribute("aria-label") === label);
  return counterpart?.querySelectorAll<HTMLElement>("button")[index] ?? null;
}
