// A modal dialog in a portal: the application behind it is made inert, focus
// is trapped inside and returned when it closes, Escape closes it unless the
// dialog says it may not close now.
import { useEffect, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";

const FOCUSABLE = 'a[href], button, input, select, textarea, [tabindex="0"]';

function focusables(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (element) => !(element as HTMLButtonElement).disabled && element.offsetParent !== null,
  );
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
    if (root) (focusables(root)[0] ?? root).focus();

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
      const items = focusables(root);
      if (items.length === 0) {
        event.preventDefault();
        root.focus();
        return;
      }
      const first = items[0]!;
      const last = items[items.length - 1]!;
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
