// Holds the workspaces: makes the one transport, mounts the rectangle
// workspace always and the others the first time they are shown, and keeps
// every mounted workspace alive (hidden) so its watch and draft survive. A
// workspace switched to is shown from its top.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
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

  return (
    <>
      <div hidden={mode !== "rectangular"} className="workspace-host">
        <RectangleWorkspace transport={transport} onUsePolygons={() => setMode("irregular")} onUsePacking={() => setMode("box")} />
      </div>
      {mounted.has("irregular") && (
        <div hidden={mode !== "irregular"} className="workspace-host">
          <PolygonWorkspace transport={transport} onSwitch={setMode} mode="irregular" />
        </div>
      )}
      {mounted.has("box") && (
        <div hidden={mode !== "box"} className="workspace-host">
          <BoxWorkspace transport={transport} onSwitch={setMode} mode="box" />
        </div>
      )}
    </>
  );
}
