// Where the keyboard focus goes when the control that held it goes away. A
// button that is removed, disabled or hidden by its own action drops the
// focus to the page body, and a keyboard user then has to start again from
// the top of the page; the screens hand it to the nearest sensible control.

const usable = (element: HTMLElement) => element.isConnected && !element.matches(":disabled") && element.closest("[hidden], [inert]") === null;

/** True when nothing usable holds the focus: the page body, or an element that is gone, disabled or hidden. */
export function focusDropped(): boolean {
  const active = document.activeElement as HTMLElement | null;
  return active === null || active === document.body || active === document.documentElement || !usable(active);
}

/**
 * When the focus was dropped, focuses the first of the targets that can take
 * it (without scrolling) and answers whether one did; a focus the user has
 * already moved elsewhere is left alone.
 */
export function takeDroppedFocus(...targets: (HTMLElement | null | undefined)[]): boolean {
  if (!focusDropped()) return false;
  for (const target of targets) {
    if (!target || !usable(target)) continue;
    target.focus({ preventScroll: true });
    if (document.activeElement === target) return true;
  }
  return false;
}

/**
 * Brings a workspace's main area into view and gives it the focus: what a
 * sidebar button that shows the order on the page does, since in the
 * one-column layout the area starts below the sidebar, out of the window,
 * and the button seemed to do nothing.
 */
export function showWorkspaceArea(area: HTMLElement | null): void {
  if (!area) return;
  area.scrollIntoView?.({ block: "start" });
  area.focus({ preventScroll: true });
}
