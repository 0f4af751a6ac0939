// The IPC bridge that the desktop shell injects into every page before any
// page script runs. The front end uses it only through this interface.

export interface NativeBridge {
  /** Invokes a named command with one JSON object of arguments. */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** Registers a callback for channel messages and returns its numeric id. */
  registerCallback(callback: (message: unknown) => void): number;
  /** Drops a callback registered before. */
  unregisterCallback(id: number): void;
  /** The text that, followed by a callback id, marks a channel argument. */
  channelMarker?: string;
}

/** The name of the global under which the shell exposes the bridge. */
export const BRIDGE_GLOBAL = "__VELTRIX_IPC__";
export const DEFAULT_CHANNEL_MARKER = "__VELTRIX_CHANNEL__:";

export function findBridge(scope: unknown = globalThis): NativeBridge | null {
  const candidate = (scope as Record<string, unknown> | undefined)?.[BRIDGE_GLOBAL] as Partial<NativeBridge> | undefined;
  if (
    candidate &&
    typeof candidate.invoke === "function" &&
    typeof candidate.registerCallback === "function" &&
    typeof candidate.unregisterCallback === "function"
  ) {
    return candidate as NativeBridge;
  }
  return null;
}
