// Stands in for a workspace whose screens are not part of this build: the
// shell, top bar and switching work; the workspace area says what is missing.
import { useServiceHealth } from "./hooks";
import { TopBar, WorkspaceHeading, type WorkspaceMode } from "./chrome";
import type { AppTransport } from "../transport/transport";
import { useT } from "../i18n/language";

export function PendingWorkspace(props: { transport: AppTransport; onSwitch: (mode: WorkspaceMode) => void; mode?: WorkspaceMode }) {
  const t = useT();
  const health = useServiceHealth(props.transport);
  const mode = props.mode ?? "irregular";
  const polygons = mode === "irregular";
  return (
    <div className="app-shell">
      <TopBar
        mode={mode}
        connection={health.connection}
        onSwitch={() => props.onSwitch(polygons ? "rectangular" : "rectangular")}
        onUsePacking={() => props.onSwitch("box")}
        disabled={false}
      />
      <aside className="sidebar" />
      <main id={`${mode}-workspace`} className="workspace" tabIndex={-1}>
        <WorkspaceHeading
          title={polygons ? "Every shape has its place." : "Make room for every box."}
          description={polygons ? "Bring your contours, set the spacing and make more of every sheet." : "Plan supported arrangements and keep useful space at the entrance."}
          projectId=""
          family={polygons ? "Polygon nesting" : "3D packing"}
        />
        <p className="notice">{t(polygons ? "Polygon nesting" : "3D packing")} — {t("Not configured")}</p>
      </main>
    </div>
  );
}
