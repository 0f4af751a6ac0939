// The end-user agreement: shown until accepted once on this machine.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { readStored, writeStored } from "../platform/storage";
import { LanguageSwitch, useT } from "../i18n/language";
import { takeDroppedFocus } from "./focus";

export const AGREEMENT_KEY = "veltrix.nesting.desktop.eula";
const ACCEPTED = "accepted";

const AGREEMENT_TEXT = `Veltrix Nesting & Packing Desktop — End user license agreement

1. You may install and use this program on computers that you own or control.
2. The program computes cutting and loading plans from the data you enter. Check every plan before you cut material or load goods; the program does not certify package strength, transport safety or machine behaviour.
3. Your projects and results stay on this computer, in the program's database in your application data directory.
4. The program is provided as is, without warranty of any kind. The authors are not liable for any damage that follows from its use.
5. You may not remove this notice from copies of the program.`;

export function AgreementGate({ children }: { children: ReactNode }) {
  const t = useT();
  const [accepted, setAccepted] = useState(() => readStored(AGREEMENT_KEY) === ACCEPTED);
  const [declined, setDeclined] = useState(false);
  const [checked, setChecked] = useState(false);
  // "Decline" and "Review agreement" each replace the part of the card that
  // holds the pressed button: the focus goes to "Review agreement" after a
  // decline and to the agreement text when it is shown again.
  const reviewButton = useRef<HTMLButtonElement>(null);
  const agreementText = useRef<HTMLPreElement>(null);
  const answered = useRef(false);
  useEffect(() => {
    if (!answered.current) return;
    answered.current = false;
    takeDroppedFocus(declined ? reviewButton.current : agreementText.current);
  }, [declined]);
  const answer = (decline: boolean) => (event: { currentTarget: Element }) => {
    answered.current = document.activeElement === event.currentTarget;
    setDeclined(decline);
  };
  if (accepted) return <>{children}</>;
  return (
    <main className="agreement-gate" aria-labelledby="agreement-title">
      <div className="agreement-card">
        <div className="agreement-head">
          <div>
            <p className="eyebrow">{t("Desktop license agreement")}</p>
            <h1 id="agreement-title">{t("End user license agreement")}</h1>
          </div>
          <LanguageSwitch />
        </div>
        {declined ? (
          <>
            <p role="alert">{t("The agreement was not accepted. Close this window to exit, or review the agreement again.")}</p>
            <button ref={reviewButton} type="button" onClick={answer(false)}>
              {t("Review agreement")}
            </button>
          </>
        ) : (
          <>
            <p>{t("Read and accept the agreement before opening Veltrix Nesting & Packing Desktop.")}</p>
            <pre ref={agreementText} className="agreement-text" tabIndex={0} lang="en">
              {AGREEMENT_TEXT}
            </pre>
            <label className="check">
              <input type="checkbox" checked={checked} onChange={(event) => setChecked(event.target.checked)} />
              {t("I have read and accept the license agreement.")}
            </label>
            <div className="actions">
              <button type="button" onClick={answer(true)}>
                {t("Decline")}
              </button>
              <button
                type="button"
                className="primary"
                disabled={!checked}
                onClick={() => {
                  writeStored(AGREEMENT_KEY, ACCEPTED);
                  setAccepted(true);
                }}
              >
                {t("Accept and continue")}
              </button>
            </div>
          </>
        )}
      </div>
    </main>
  );
}
