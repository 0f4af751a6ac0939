// Catches any failure while rendering the interface and replaces it by the
// recovery view; native calculations go on meanwhile.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { translate } from "../i18n/i18n";

export function RecoveryView() {
  return (
    <main role="alert" className="app-recovery">
      <p className="eyebrow">{translate("Interface recovery")}</p>
      <h1>{translate("The interface needs to reload")}</h1>
      <p>{translate("The solver service remains available. Reload the interface to return to the last saved project.")}</p>
      <button type="button" className="primary" onClick={() => window.location.reload()}>
        {translate("Reload interface")}
      </button>
    </main>
  );
}

export class ErrorBoundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  override state = { failed: false };

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("The nesting interface stopped unexpectedly", error, info.componentStack);
  }

  override render(): ReactNode {
    return this.state.failed ? <RecoveryView /> : this.props.children;
  }
}
