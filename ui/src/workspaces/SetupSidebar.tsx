// The frame of the rectangle and polygon sidebars: the collapsible setup
// with its heading, the project column followed by the workspace's own
// columns, the run button with the reason a start is refused, and what the
// workspace shows below it.
import type { ReactNode } from "react";
import type { ProjectFamily } from "../transport/records";
import { useT } from "../i18n/language";
import { translateMessage } from "../i18n/i18n";
import { ProjectColumn, type ProjectColumnProps } from "./ProjectColumn";
import { RUN_AREA, RunButton, type SidebarRunProps } from "./RunControls";

/** The project column as a workspace gives it; the frame adds what the sidebar already knows. */
export type SidebarProjectColumn<F extends ProjectFamily> = Omit<ProjectColumnProps<F>, "transport" | "job" | "locked" | "busy">;

export function SetupSidebar<F extends ProjectFamily>(
  props: Pick<SidebarRunProps, "transport" | "job" | "busy" | "narrow" | "runLabel" | "profile" | "running" | "canStart" | "onStart" | "onStop"> & {
    /** The text of the collapsed setup's summary. */
    title: string;
    projectColumn: SidebarProjectColumn<F>;
    startProblem: string | null;
    /** The columns after the project column. */
    children: ReactNode;
    /** What stands below the run button. */
    footer: ReactNode;
  },
) {
  const t = useT();
  const { running } = props;
  return (
    <aside className="sidebar">
      <details className="setup" open={!props.narrow}>
        <summary>
          {t(props.title)} <span className="muted">{t(props.runLabel)} · {t(props.profile)}</span>
        </summary>
        <p className="eyebrow">{t("Configure your run")}</p>
        <h2>{t("Optimization setup")}</h2>
        <div className="sidebar-columns">
          <ProjectColumn {...props.projectColumn} transport={props.transport} job={props.job} busy={props.busy} locked={running || props.busy} />
          {props.children}
        </div>
        <div className="run-actions" {...RUN_AREA}>
          <RunButton running={running} canStart={props.canStart} onStart={props.onStart} onStop={props.onStop} />
          {!running && props.startProblem && <p className="help warning">{translateMessage(props.startProblem)}</p>}
        </div>
        {props.footer}
      </details>
    </aside>
  );
}
