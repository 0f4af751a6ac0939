// The sidebar of the rectangle workspace: project panel, calculation history,
// dataset card, the solve settings, machine and inventory cards, the system
// card, the run button and the figures of the shown layout.
import type { NestingProjectWire, SolverAlgorithm } from "../../transport/records";
import { useT } from "../../i18n/language";
import { SystemCard } from "../../shell/chrome";
import { AlgorithmSelect, TimeLimitField } from "../../components/calculation";
import { machineOf, type DatasetSection } from "./dataset";
import { REFINED_ONE_SHEET_TYPE } from "../../model/calculation";
import { unitLabel } from "../../model/projects";
import { formatCount } from "../../model/format";
import { SetupSidebar, type SidebarProjectColumn } from "../SetupSidebar";
import { ProfileField, SeedField, SidebarMetrics , type SidebarRunProps } from "../RunControls";

const FAMILY = "rectangles" as const;

export function RectangleSidebar(props: SidebarRunProps<SolverAlgorithm> & {
  project: NestingProjectWire;
  refinedAvailable: boolean;
  startProblem: string | null;
  sheets: number | null;
  utilisation: string | null;
  projectColumn: SidebarProjectColumn<typeof FAMILY>;
  onDataset: (section: DatasetSection) => void;
}) {
  const t = useT();
  const { project, health, running } = props;
  const locked = running || props.busy;
  const machine = machineOf(project);
  return (
    <SetupSidebar
      {...props}
      title="Optimization setup"
      footer={
        <SidebarMetrics
          metrics={[
            { label: "Sheets", value: props.sheets === null ? "—" : formatCount(props.sheets) },
            { label: "Utilization", value: props.utilisation ?? "—" },
            { label: "Evaluations", value: props.job ? formatCount(props.job.decoder_evaluations) : "—" },
          ]}
        />
      }
    >
      <div className="column">
        <details className="settings-card" open>
          <summary>{t("Solve")}</summary>
          <AlgorithmSelect
            family={FAMILY}
            value={props.algorithm}
            onChange={(value) => props.onAlgorithm(value as SolverAlgorithm)}
            disabled={locked}
            packingSolverAvailable={health.rectanglePackingSolverAvailable}
            refinedAvailable={props.refinedAvailable}
            refinedUnavailableReason={REFINED_ONE_SHEET_TYPE}
          />
          <ProfileField value={props.profile} disabled={running} onChange={props.onProfile} />
          <TimeLimitField value={props.timeLimit} onChange={props.onTimeLimit} disabled={running} />
          <SeedField value={props.seed} disabled={running} onChange={props.onSeed} />
        </details>
      </div>
      <div className="column">
        <details className="settings-card">
          <summary>{t("Machine")}</summary>
          <p>{t(machine.require_guillotine ? "Guillotine required" : "Free placement")}</p>
          <p>{t(machine.allow_common_line ? "Common-line enabled" : "Separate contours")}</p>
          <p>
            {machine.cut_speed_units_per_minute ? `${formatCount(machine.cut_speed_units_per_minute)} ${unitLabel(project.unit)}/min` : t("Cut speed not set")}
          </p>
          <button type="button" disabled={running} onClick={() => props.onDataset("machine")}>
            {t("Machine settings")}
          </button>
        </details>
        <details className="settings-card">
          <summary>{t("Material inventory")}</summary>
          <p className="help">{t("Existing material available for this order. Offcut optimization is automatic.")}</p>
          <button type="button" disabled={locked} onClick={() => props.onDataset("remnants")}>
            {t("Manage material stock")}
          </button>
        </details>
        <SystemCard transport={props.transport.kind} connection={health.connection} workers={health.workerCount} />
      </div>
    </SetupSidebar>
  );
}
