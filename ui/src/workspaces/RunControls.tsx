// The run controls every workspace shows: the profile select, the seed
// under "Advanced settings", the sidebar's run button and figures, and the
// narrow-screen run bar with what runs or is shown, beside the Random
// Factory dialog.
import { useCallback, useEffect, useRef, useState } from "react";
import type { JobSnapshot, ProjectFamily, SolveProfile } from "../transport/records";
import type { AppTransport } from "../transport/transport";
import type { ServiceHealth } from "../model/health";
import { useT } from "../i18n/language";
import { DEFAULT_SEED, PROFILES, seedProblem } from "../model/calculation";
import { FieldCheck } from "../components/fieldCheck";
import { NumberInput, typedNumber } from "../components/NumberInput";
import { useStoredTimeLimit } from "../components/calculation";
import { RandomFactoryModal, useFactoryOptions } from "../components/RandomFactory";
import type { FactoryGeometry, FactoryOptions } from "../model/randomFactory";
import { takeDroppedFocus } from "../shell/focus";

/**
 * The seed and the time limit of a workspace's calculation (the time limit
 * stored per family and algorithm). A start reads them through the refs,
 * right after the number entries still being edited were committed.
 */
export function useRunNumbers(family: ProjectFamily, algorithm: string) {
  const [seed, setSeedState] = useState(DEFAULT_SEED);
  const seedRef = useRef(seed);
  seedRef.current = seed;
  const setSeed = useCallback((value: number) => {
    seedRef.current = value;
    setSeedState(value);
  }, []);
  const [timeLimit, storeTimeLimit] = useStoredTimeLimit(family, algorithm);
  const timeLimitRef = useRef(timeLimit);
  timeLimitRef.current = timeLimit;
  const setTimeLimit = (value: unknown) => {
    timeLimitRef.current = storeTimeLimit(value);
  };
  return { seed, seedRef, setSeed, timeLimit, timeLimitRef, setTimeLimit };
}

/** What every workspace hands its sidebar about the calculation and its settings. */
export interface SidebarRunProps<A extends string = string> {
  transport: AppTransport;
  health: ServiceHealth;
  narrow: boolean;
  job: JobSnapshot | null;
  running: boolean;
  busy: boolean;
  runLabel: string;
  algorithm: A;
  onAlgorithm: (algorithm: A) => void;
  profile: SolveProfile;
  onProfile: (profile: SolveProfile) => void;
  seed: number;
  onSeed: (seed: number) => void;
  timeLimit: number;
  onTimeLimit: (value: unknown) => void;
  canStart: boolean;
  onStart: () => void;
  onStop: () => void;
}

/** The seed field's rule: a non-numeric entry counts as 0. */
export const seedEntry = (text: string) => typedNumber(text) ?? 0;

/** The profile select of every workspace. */
export function ProfileField(props: { value: SolveProfile; disabled: boolean; onChange: (profile: SolveProfile) => void }) {
  const t = useT();
  return (
    <label className="field">
      <span>{t("Search profile")}</span>
      <select
        value={props.value}
        disabled={props.disabled}
        onChange={(event) => {
          const chosen = PROFILES.find((option) => option.value === event.target.value);
          if (chosen) props.onChange(chosen.value);
        }}
      >
        {PROFILES.map((option) => (
          <option key={option.value} value={option.value}>
            {t(option.label)}
          </option>
        ))}
      </select>
      <small className="help">{t("Profiles set search effort, not a hidden time limit.")}</small>
    </label>
  );
}

/**
 * "Advanced settings" with the seed of the calculation. The field states the
 * range of seeds the workspace's service takes (`max`, by default 2^53 − 1,
 * the largest of a 64-bit seed that is exact in the page) and marks a seed
 * out of it with a message; the entry stays as typed.
 */
export function SeedField(props: { value: number; max?: number; disabled: boolean; onChange: (seed: number) => void }) {
  const t = useT();
  const max = props.max ?? Number.MAX_SAFE_INTEGER;
  const problem = seedProblem(props.value, max);
  return (
    <details>
      <summary>{t("Advanced settings")}</summary>
      <FieldCheck problems={problem === null ? [] : [{ message: problem, fields: ["seed"] }]}>
        <label className="field">
          <span>{t("Random seed")}</span>
          <NumberInput min={0} max={max} step={1} value={props.value} disabled={props.disabled} commit={seedEntry} unreadable="commit" onChange={props.onChange} />
          <small className="help">{t("A whole number from 0 to {0}.", [max])}</small>
        </label>
      </FieldCheck>
    </details>
  );
}

/**
 * Whether a click is the second (or later) click of a double click. The run
 * buttons turn from Stop into Start when a stopped job ends, and from Start
 * into Stop when a started job is submitted, either of which can come within
 * a double click's interval: the later click must neither start a new
 * calculation nor stop the one just started. Key presses have no count (see
 * useRunButtonFocus).
 */
export const repeatedClick = (event: { detail: number }) => event.detail > 1;

type RunBarProps = { title: string; detail: string; running: boolean; canStart: boolean; onStart: () => void; onStop: () => void; stopText?: string };

/** The narrow-screen run bar: what runs or is shown, and the start or stop button. */
export function RunBar(props: RunBarProps) {
  const t = useT();
  const focus = useRunButtonFocus(props.running, props.canStart);
  return (
    <div className="run-bar" {...RUN_AREA}>
      <span>
        {props.title}
        {" · "}
        {props.detail}
      </span>
      {props.running ? (
        <button
          ref={focus.ref}
          type="button"
          className="danger"
          onClick={(event) => {
            if (!repeatedClick(event)) props.onStop();
          }}
        >
          {t(props.stopText ?? "Stop")}
        </button>
      ) : (
        <button
          ref={focus.ref}
          type="button"
          className="primary"
          disabled={!props.canStart}
          onClick={(event) => {
            if (repeatedClick(event)) return;
            focus.started();
            props.onStart();
          }}
        >
          {t("Optimize")}
        </button>
      )}
    </div>
  );
}

/** Whether the Random Factory dialog is open, and the options it shows (kept while it is closed). */
export function useFactoryDialog(geometry: FactoryGeometry) {
  const [open, setOpen] = useState(false);
  const [options, setOptions] = useFactoryOptions(geometry);
  return { geometry, open, setOpen, options, setOptions };
}

/** The run bar followed by the Random Factory dialog, as the rectangle and polygon workspaces show them. */
export function RunBarWithFactory(
  props: RunBarProps & { factory: ReturnType<typeof useFactoryDialog>; factoryDisabled: boolean; onGenerate: (options: FactoryOptions) => Promise<void> },
) {
  const { factory, factoryDisabled, onGenerate, ...bar } = props;
  return (
    <>
      <RunBar {...bar} />
      <RandomFactoryModal
        open={factory.open}
        geometry={factory.geometry}
        disabled={factoryDisabled}
        options={factory.options}
        onOptionsChange={factory.setOptions}
        onGenerate={onGenerate}
        onClose={() => factory.setOpen(false)}
      />
    </>
  );
}

/**
 * The attributes of the area around a run button (the sidebar's run actions,
 * the run bar): it takes the keyboard focus when the button changes role, and
 * the button is the first control after it, one Tab away.
 */
export const RUN_AREA = { "data-run-area": "", tabIndex: -1 } as const;

/**
 * Keeps the keyboard focus near a run button across a start, and off the
 * button when it changes role. Between the click and the job's first
 * snapshot the button is disabled (the order is saved and submitted), and the
 * browser drops the focus of a disabled control to the page: a keyboard user
 * then had to Tab from the top to reach Stop. But a button that kept or got
 * back the focus as Stop took a second Enter of the press that started the
 * run (a key press has no click count to tell it apart) and stopped it at
 * once. So when the button changes role (Start to Stop, or Stop to Start
 * when a run ends) while it holds the focus, or after a start begun from it
 * while nothing else took the focus since, the focus goes to the run area
 * around it (`RUN_AREA`): Stop, or the next Start, needs a press of its own,
 * one Tab away. A start that did not happen (a declined confirmation, a
 * failed save) gives the focus back to the button once it can be pressed.
 */
export function useRunButtonFocus(running: boolean, canStart = true) {
  const ref = useRef<HTMLButtonElement>(null);
  const pending = useRef(false);
  const role = useRef(running);
  useEffect(() => {
    const changed = role.current !== running;
    role.current = running;
    const button = ref.current;
    const area = button?.closest<HTMLElement>("[data-run-area]") ?? null;
    if (changed && button !== null && document.activeElement === button) {
      pending.current = false;
      if (area) area.focus({ preventScroll: true });
      else button.blur();
      return;
    }
    if (!pending.current || (!running && !canStart)) return;
    pending.current = false;
    takeDroppedFocus(changed ? area : button);
  }, [running, canStart]);
  const started = useCallback(() => {
    pending.current = document.activeElement === ref.current;
  }, []);
  return { ref, started };
}

/** The sidebar's run button: "Stop" while a job runs, else "Start optimization". */
export function RunButton(props: { running: boolean; canStart: boolean; onStart: () => void; onStop: () => void; className?: string }) {
  const t = useT();
  const focus = useRunButtonFocus(props.running, props.canStart);
  const className = props.className ?? "primary wide";
  return props.running ? (
    <button
      ref={focus.ref}
      type="button"
      className={`danger ${className}`}
      onClick={(event) => {
        if (!repeatedClick(event)) props.onStop();
      }}
    >
      {t("Stop")}
    </button>
  ) : (
    <button
      ref={focus.ref}
      type="button"
      className={className}
      disabled={!props.canStart}
      onClick={(event) => {
        if (repeatedClick(event)) return;
        focus.started();
        props.onStart();
      }}
    >
      {t("Start optimization")}
    </button>
  );
}

/** The figures under the run button: one metric per label/value pair ("—" when not known). */
export function SidebarMetrics(props: { metrics: ReadonlyArray<{ label: string; value: string }> }) {
  const t = useT();
  return (
    <div className="metric-grid sidebar-metrics">
      {props.metrics.map((metric) => (
        <div className="metric" key={metric.label}>
          <span>{t(metric.label)}</span>
          <strong>{metric.value}</strong>
        </div>
      ))}
    </div>
  );
}
