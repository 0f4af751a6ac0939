// The root of the interface, from the outside in: language, theme, error
// boundary, agreement gate, and inside the gate the workspaces and the manual.
import { LanguageProvider } from "./i18n/language";
import { ThemeProvider } from "./shell/theme";
import { ErrorBoundary } from "./shell/ErrorBoundary";
import { AgreementGate } from "./shell/AgreementGate";
import { WorkspaceContainer } from "./shell/WorkspaceContainer";
import { ManualOverlay } from "./manual/ManualOverlay";

export function App() {
  return (
    <LanguageProvider>
      <ThemeProvider>
        <ErrorBoundary>
          <AgreementGate>
            <WorkspaceContainer />
            <ManualOverlay />
          </AgreementGate>
        </ErrorBoundary>
      </ThemeProvider>
    </LanguageProvider>
  );
}
