// The pieces every workspace shows: top bar, heading, view navigation, the
// empty-result panel and the System card of the sidebar.
import type { ReactNode } from "react";
import { LanguageSwitch, useLanguage, useT } from "../i18n/language";
import { ThemeSwitch } from "./theme";
import type { Connection } from "../model/health";

export type WorkspaceMode = "rectangular" | "irregular" | "box";

const CONNECTION_TEXT: Record<Connection, string> = {
  connecting: "Connecting…",
  online: "Solver ready",
  offline: "Solver offline",
};

// Shown beside the service status while the store can only read (a data
// directory on a read-only medium, or a nesting.db that cannot be written).
const READ_ONLY_NOTICE = "Read-only: nothing can be saved";
const READ_ONLY_DETAIL =
  "The data directory or its nesting.db cannot be written. Projects, calculations and remnants can be looked at, but no change is kept.";

export function BrandMark() {
  return (
    <svg className="brand-mark" viewBox="0 0 32 32" aria-hidden="true">
      <rect x="1" y="1" width="30" height="30" rx="8" fill="currentColor" />
      <rect x="7" y="7" width="10" height="8" rx="1" fill="#fff" />
      <rect x="19" y="7" width="6" height="8" rx="1" fill="#fff" />
      <rect x="7" y="17" width="18" height="8" rx="1" fill="#fff" />
    </svg>
  );
}

export interface TopBarProps {
  mode: WorkspaceMode;
  connection: Connection;
  /** The health reply said the store can only read. */
  readOnly?: boolean;
  onSwitch: () => void;
  onUsePacking: () => void;
  disabled: boolean;
}

export function TopBar({ mode, connection, readOnly = false, onSwitch, onUsePacking, disabled }: TopBarProps) {
  const t = useT();
  const press = (pressed: boolean, action: () => void) => () => {
    if (!pressed) action();
  };
  return (
    <header className="topbar studio-topbar">
      <a className="skip-link" href={`#${mode}-workspace`}>
        {t("Skip to workspace")}
      </a>
      <div className="brand" aria-label="Veltrix Nesting & Packing Desktop">
        <BrandMark />
        <div>
          <div className="brand-name">
            <strong>{t("Veltrix")}</strong> {t("Nesting & Packing")}
          </div>
          <div className="brand-caption">{t("2D nesting · 3D packing")}</div>
        </div>
      </div>
      <div className="segmented" role="group" aria-label={t("Problem family")}>
        <button type="button" aria-pressed={mode !== "box"} disabled={disabled} onClick={press(mode !== "box", onSwitch)}>
          {t("Nesting")}
        </button>
        <button type="button" aria-pressed={mode === "box"} disabled={disabled} onClick={press(mode === "box", onUsePacking)}>
          {t("Packing")}
        </button>
      </div>
      {mode !== "box" && (
        <div className="segmented" role="group" aria-label={t("Geometry mode")}>
          <button type="button" aria-pressed={mode === "rectangular"} disabled={disabled} onClick={press(mode === "rectangular", onSwitch)}>
            <svg viewBox="0 0 16 16" className="icon" aria-hidden="true">
              <rect x="2.5" y="3.5" width="11" height="9" fill="none" stroke="currentColor" />
            </svg>
            {t("Rectangles")}
          </button>
          <button type="button" aria-pressed={mode === "irregular"} disabled={disabled} onClick={press(mode === "irregular", onSwitch)}>
            <svg viewBox="0 0 16 16" className="icon" aria-hidden="true">
              <path d="M2.5 12.5 5 3.5l8.5 2-2 7z" fill="none" stroke="currentColor" />
            </svg>
            {t("Polygons")}
          </button>
        </div>
      )}
      <div className="utilities">
        <span className={`service-status ${connection}`} role="status" aria-label={t("Service {0}", [t(connection)])}>
          <span className="dot" aria-hidden="true" />
          {t(CONNECTION_TEXT[connection])}
        </span>
        {readOnly && (
          <span className="read-only-notice" role="alert" title={t(READ_ONLY_DETAIL)}>
            {t(READ_ONLY_NOTICE)}
          </span>
        )}
        <LanguageSwitch />
        <ThemeSwitch />
      </div>
    </header>
  );
}

export function WorkspaceHeading(props: { title: string; description: string; projectId: string; action?: ReactNode; family?: string }) {
  const t = useT();
  return (
    <div className="workspace-heading">
      <div>
        <p className="eyebrow">
          {t(props.family ?? "Sheet nesting")} <span aria-hidden="true">/</span> {t("Workspace")}
        </p>
        <h1>{t(props.title)}</h1>
        <p className="muted">{t(props.description)}</p>
        <p className="project-ref" title={props.projectId}>
          {props.projectId}
        </p>
      </div>
      {props.action && <div className="heading-actions">{props.action}</div>}
    </div>
  );
}

export function WorkspaceNavigation(props: { value: "order" | "results"; onChange: (value: "order" | "results") => void; hasResult: boolean; running: boolean }) {
  const t = useT();
  const hint = props.running
    ? "Optimization in progress"
    : props.hasResult
      ? "Inspect and export your solution"
      : "Prepare your order, then optimize";
  return (
    <nav className="workspace-nav" aria-label={t("Workspace views")}>
      <button type="button" aria-pressed={props.value === "order"} onClick={() => props.onChange("order")}>
        <span className="step">01</span> {t("Order")}
      </button>
      <button type="button" aria-pressed={props.value === "results"} onClick={() => props.onChange("results")}>
        <span className="step">02</span> {t("Results")}
        {props.hasResult && <span className="result-dot" aria-label={t("Result available")} />}
      </button>
      <span className="nav-hint">{t(hint)}</span>
    </nav>
  );
}

export function ResultEmpty({ onOrder }: { onOrder: () => void }) {
  const t = useT();
  return (
    <section className="result-empty">
      <p className="eyebrow">{t("Your next step")}</p>
      <h2>{t("A better fit starts here.")}</h2>
      <p>{t("Review the stock and parts in your order, choose a search profile and start optimization. Your layouts will appear here.")}</p>
      <button type="button" className="primary" onClick={onOrder}>
        {t("Review order")} <span aria-hidden="true">→</span>
      </button>
    </section>
  );
}

export const OPEN_MANUAL_EVENT = "veltrix:open-manual";

export function SystemCard(props: { transport: string; connection: Connection; workers?: number; children?: ReactNode }) {
  const t = useT();
  const language = useLanguage();
  return (
    <details className="settings-card system-card">
      <summary>{t("System")}</summary>
      <a
        className="button-link"
        href={`/manual/${language}/index.html`}
        onClick={(event) => {
          event.preventDefault();
          window.dispatchEvent(new CustomEvent(OPEN_MANUAL_EVENT));
        }}
      >
        {t("Manual")}
      </a>
      <dl className="rows">
        <dt>{t("Transport")}</dt>
        <dd>{props.transport === "native" ? t("Native") : props.transport}</dd>
        <dt>{t("Service")}</dt>
        <dd>{t(props.connection)}</dd>
        {props.workers !== undefined && (
          <>
            <dt>{t("Workers")}</dt>
            <dd>{props.workers === 0 ? "—" : props.workers}</dd>
          </>
        )}
      </dl>
      {props.children}
    </details>
  );
}
