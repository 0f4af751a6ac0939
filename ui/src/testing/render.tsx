// Rendering helpers of the component tests (jsdom).
import { act, type ReactElement } from "react";
import { createRoot, type Root } from "react-dom/client";

(globalThis as unknown as { IS_REACT_ACT_ENVIRONMENT: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Rendered {
  container: HTMLElement;
  root: Root;
  unmount: () => void;
}

export async function render(element: ReactElement): Promise<Rendered> {
  const container = document.createElement("div");
  document.body.appendChild(container);
  const root = createRoot(container);
  await act(async () => root.render(element));
  return {
    container,
    root,
    unmount: () => {
      act(() => root.unmount());
      container.remove();
    },
  };
}

export async function wait(ms = 0): Promise<void> {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, ms));
  });
}

/** A button anywhere in the document (dialogs live in portals) by its text or accessible name. */
export function findButton(text: string): HTMLButtonElement | undefined {
  return Array.from(document.querySelectorAll("button")).find(
    (button) => button.textContent?.trim() === text || button.getAttribute("aria-label") === text,
  ) as HTMLButtonElement | undefined;
}

export async function click(element: Element | undefined): Promise<void> {
  if (!element) throw new Error("element not found");
  await act(async () => (element as HTMLElement).click());
}

/** Sets an input's value as typing does (through the native setter, so React sees the change) and sends its input event. */
export async function typeInto(input: HTMLInputElement, value: string): Promise<void> {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  await act(async () => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

/** Waits until the condition holds (or fails after `timeout` ms), letting React work in between. */
export async function until(condition: () => boolean, timeout = 30_000): Promise<void> {
  const end = Date.now() + timeout;
  while (!condition()) {
    if (Date.now() > end) throw new Error("condition not reached");
    await wait(20);
  }
}

/**
 * Types text a number input cannot read ("530,5" with a decimal comma) as
 * WebKit reports it: the value reads empty and `validity.badInput` is set
 * (jsdom never sets it). The input stays so until the returned function is
 * called, which stands for the user deleting the text.
 */
export async function typeUnreadable(input: Element | null): Promise<() => void> {
  const element = input as HTMLInputElement;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  await act(async () => element.focus());
  const { valueMissing } = element.validity;
  Object.defineProperty(element, "validity", { configurable: true, get: () => ({ valid: false, badInput: true, valueMissing }) });
  setter.call(element, "");
  await act(async () => void element.dispatchEvent(new Event("input", { bubbles: true })));
  return () => void delete (element as { validity?: ValidityState }).validity;
}
