// A scripted stand-in for the shell's bridge, used by the unit tests: it
// records every command, answers from a table of handlers and lets a test
// push channel messages in any order.
import type { NativeBridge } from "./bridge";

export interface RecordedCall {
  command: string;
  args: Record<string, unknown>;
}

export type FakeHandler = (args: Record<string, unknown>) => unknown;

export class FakeBridge implements NativeBridge {
  readonly calls: RecordedCall[] = [];
  readonly callbacks = new Map<number, (message: unknown) => void>();
  readonly unregistered: number[] = [];
  channelMarker = "__VELTRIX_CHANNEL__:";
  private nextId = 1;

  constructor(public handlers: Record<string, FakeHandler> = {}) {}

  invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
    // What the shell receives is the serialised argument object.
    this.calls.push({ command, args: JSON.parse(JSON.stringify(args)) as Record<string, unknown> });
    const handler = this.handlers[command];
    if (!handler) return Promise.reject(`unknown command ${command}`);
    try {
      return Promise.resolve(handler(args));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  registerCallback(callback: (message: unknown) => void): number {
    const id = this.nextId++;
    this.callbacks.set(id, callback);
    return id;
  }

  unregisterCallback(id: number): void {
    this.callbacks.delete(id);
    this.unregistered.push(id);
  }

  /** Sends a raw channel message to a registered callback. */
  send(id: number, message: unknown): void {
    this.callbacks.get(id)?.(message);
  }

  /** The callback id of the channel passed as `onEvent` in the last call of `command`. */
  channelOf(command: string): number {
    const call = [...this.calls].reverse().find((entry) => entry.command === command);
    const text = String(call?.args.onEvent ?? "");
    return Number(text.slice(this.channelMarker.length));
  }
}

export const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
