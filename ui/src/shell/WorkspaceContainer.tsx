// Holds the workspaces: makes the one transport, mounts the rectangle
// workspace always and the others the first time they are shown, and keeps
// every mounted workspace alive (hidden) so its watch and draft survive.
import { useEffect, useState } from "react";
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
