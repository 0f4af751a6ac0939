// A modal dialog in a portal: the application behind it is made inert, focus
// is trapped inside and returned when it closes, Escape closes it unless the
// dialog says it may not close now.
import { useEffect, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";

const FOCUSABLE = 'a[href], button, input, select, textarea, [tabindex="0"]';

const canFocus = (element: HTMLElement) => !element.matches(":disabled") && element.offsetParent !== null;

/** The first (or last) element that takes focus; a dialog may hold thousands of
 * inputs, so only the candidates up to the first match are looked at. */
function edgeFocusable(root: HTMLElement, last: boolean): HTMLElement | null {
  const candidates = root.querySelectorAll<HTMLElement>(FOCUSABLE);
  for (let i = 0; i < candidates.length; i += 1) {
    const element = candidates[last ? candidates.length - 1 - i : i]!;
    if (canFocus(element)) return element;
  }
  return null;
}

export interface ModalProps {
  labelledBy: string;
  onClose: () => void;
  canClose?: boolean;
  closeLabel: string;
  className?: string;
  children: ReactNode;
}

export function Modal({ labelledBy, onClose, canClose = true, closeLabel, className, children }: ModalProps) {
  const dialog = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  const canCloseRef = useRef(canClose);
  closeRef.current = onClose;
  canCloseRef.current = canClose;

  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    const shells = Array.from(document.querySelectorAll<HTMLElement>(".app-shell"));
    const wasInert = shells.map((shell) => shell.inert);
    shells.forEach((shell) => (shell.inert = true));
    const root = dialog.current;
    if (root) (edgeFocusable(root, false) ?? root).focus();

    const onKey = (event: KeyboardEvent) => {
      if (!root) return;
      if (event.key === "Escape") {
        if (canCloseRef.current) {
          event.preventDefault();
          closeRef.current();
        }
        return;
      }
      if (event.key !== "Tab") return;
      const first = edgeFocusable(root, false);
      const last = edgeFocusable(root, true);
      if (first === null || last === null) {
        event.preventDefault();
        root.focus();
        return;
      }
      const inside = root.contains(document.activeElement);
      if (event.shiftKey && (document.activeElement === first || !inside)) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && (document.activeElement === last || !inside)) {
        event.preventDefault();
        first.focus();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("keydown", onKey);
      shells.forEach((shell, index) => (shell.inert = wasInert[index] ?? false));
      previous?.focus({ preventScroll: true });
    };
  }, []);

  return createPortal(
    <div className="modal-layer">
      <button type="button" className="modal-backdrop" aria-label={closeLabel} disabled={!canClose} onClick={onClose} tabIndex={-1} />
      <div ref={dialog} className={`modal ${className ?? ""}`} role="dialog" aria-modal="true" aria-labelledby={labelledBy} tabIndex={-1}>
        {children}
      </div>
    </div>,
    document.body,
  );
}
