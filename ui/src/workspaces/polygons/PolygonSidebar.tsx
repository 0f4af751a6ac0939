// The sidebar of the polygon workspace: project panel, calculation history,
// dataset card, clearances, the solve settings, the system card with the
// polygon capabilities, the run button and the closing note.
import type { IrregularNestingProject } from "../../transport/records";
import { useT } from "../../i18n/language";
import { translateMessage } from "../../i18n/i18n";
import { SystemCard } from "../../shell/chrome";
import { AlgorithmSelect, TimeLimitField } from "../../components/calculation";
import { NumberInput } from "../../components/NumberInput";
import { unitLabel } from "../../model/projects";
import { polygonNumberEntry, polygonSeedEntry } from "../../model/polygons";
import type { WorkspaceProject } from "../useProject";
import { SetupSidebar, type SidebarProjectColumn } from "../SetupSidebar";
import { ProfileField , type SidebarRunProps } from "../RunControls";

const FAMILY = "polygons" as const;

/** The single-algorithm runs the polygon workspace offers beside Refined and PackingSolver. */
export const POLYGON_EXTRA_ALGORITHMS = ["baseline"] as const;

type Clearance = "kerf" | "item_item_clearance" | "item_boundary_clearance";

const CLEARANCES: ReadonlyArray<{ key: Clearance; label: string }> = [
  { key: "kerf", label: "Kerf (" },
  { key: "item_item_clearance", label: "Part to part (" },
  { key: "item_boundary_clearance", label: "Part to boundary (" },
];

export function PolygonSidebar(props: SidebarRunProps & {
  workspace: WorkspaceProject<typeof FAMILY>;
  packingSolverError: string | null;
  startProblem: string | null;
  /** Applies an edit of the clearances. */
  onEdit: (project: IrregularNestingProject) => void;
  projectColumn: SidebarProjectColumn<typeof FAMILY>;
}) {
  const t = useT();
  const { workspace, health, running } = props;
  const project = workspace.project;
  const unit = unitLabel(project.unit);
  return (
    <SetupSidebar
      {...props}
      title="Polygon setup"
      footer={
        <div className="note">
          <strong>{t("Every part. A better place.")}</strong>
          <p className="help">{t("Material cost and sheet count come first. Reusable offcuts make the remaining material useful.")}</p>
        </div>
      }
    >
      <div className="column">
        <details className="settings-card">
          <summary>{t("Clearances")}</summary>
          <p className="help">{t("Set cutting gaps and distances between parts and sheet edges.")}</p>
          {CLEARANCES.map(({ key, label }) => (
            <label className="field" key={key}>
              <span>
                {t(label)}
                {unit})
              </span>
              <NumberInput
                min={0}
                step={1}
                value={project[key]}
                disabled={running}
                commit={polygonNumberEntry}
                live={(text) => polygonNumberEntry(text)}
                unreadable="commit"
                onChange={(value) => props.onEdit({ ...workspace.latest(), [key]: value })}
              />
            </label>
          ))}
        </details>
        <details className="settings-card" open>
          <summary>{t("Solve")}</summary>
          <AlgorithmSelect
            family={FAMILY}
            value={props.algorithm}
            onChange={props.onAlgorithm}
            disabled={running || props.busy}
            packingSolverAvailable={health.packingSolverAvailable}
            extra={POLYGON_EXTRA_ALGORITHMS}
          />
          <ProfileField value={props.profile} disabled={running} onChange={props.onProfile} />
          <TimeLimitField value={props.timeLimit} onChange={props.onTimeLimit} disabled={running || props.busy} />
          <details>
            <summary>{t("Advanced settings")}</summary>
            <label className="field">
              <span>{t("Random seed")}</span>
              <NumberInput min={0} max={Number.MAX_SAFE_INTEGER} value={props.seed} disabled={running} commit={polygonSeedEntry} unreadable="commit" onChange={props.onSeed} />
            </label>
          </details>
          {props.packingSolverError && (
            <p className="help warning">
              {t("PackingSolver:")} {translateMessage(props.packingSolverError)}
            </p>
          )}
        </details>
      </div>
      <div className="column">
        <SystemCard transport={props.transport.kind} connection={health.connection}>
          <dl className="capabilities">
            <dt>{t("Polygon nesting")}</dt>
            <dd>{t("Convex and concave shapes with quarter-turn rotations. Holes are not supported.")}</dd>
            <dt>{t("Reusable offcuts")}</dt>
            <dd>{t("Optimizes the largest free rectangular offcut automatically.")}</dd>
            <dt>{t("Cut planning")}</dt>
            <dd>{t("Guillotine and common-line cutting are not available in polygon mode.")}</dd>
          </dl>
        </SystemCard>
      </div>
    </SetupSidebar>
  );
}
