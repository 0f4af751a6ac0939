// One event channel: a callback registered with the shell whose messages are
// handed on strictly in index order, each once, however the shell's messages
// interleave. The callback is dropped as soon as the close marker and every
// message before it have been handled; the close handler is then told, so the
// watch above it can tell a channel that ended with its job from one lost.
import type { NativeBridge } from "./bridge";
import { DEFAULT_CHANNEL_MARKER } from "./bridge";

interface ChannelArrival {
  index?: unknown;
  message?: unknown;
  end?: unknown;
}

export class EventChannel<T = unknown> {
  readonly id: number;
  private handler: (message: T) => void = () => {};
  private closeHandler: () => void = () => {};
  private nextIndex = 0;
  private readonly early = new Map<number, T>();
  private closingIndex: number | null = null;
  private closed = false;

  constructor(private readonly bridge: NativeBridge) {
    this.id = bridge.registerCallback((arrival) => this.receive(arrival as ChannelArrival));
  }

  set onmessage(handler: (message: T) => void) {
    this.handler = handler;
  }

  /** Called once, when the close marker and every message before it have been handled. */
  set onclose(handler: () => void) {
    this.closeHandler = handler;
  }

  /** Whether the callback has been unregistered. */
  get isClosed(): boolean {
    return this.closed;
  }

  receive(arrival: ChannelArrival): void {
    if (this.closed || !arrival || typeof arrival.index !== "number") return;
    const index = arrival.index;
    if ("end" in arrival && arrival.end !== undefined) {
      if (index === this.nextIndex) this.close();
      else this.closingIndex = index;
      return;
    }
    if (index === this.nextIndex) {
      this.deliver(arrival.message as T);
      while (this.early.has(this.nextIndex)) {
        const message = this.early.get(this.nextIndex) as T;
        this.early.delete(this.nextIndex);
        this.deliver(message);
      }
      if (this.closingIndex !== null && this.nextIndex === this.closingIndex) this.close();
    } else if (index > this.nextIndex) {
      this.early.set(index, arrival.message as T);
    }
  }

  private deliver(message: T): void {
    this.nextIndex += 1;
    this.handler(message);
  }

  private close(): void {
    if (this.dispose()) this.closeHandler();
  }

  /** Drops the callback without a close marker (a watch whose command failed); true the first time. */
  dispose(): boolean {
    if (this.closed) return false;
    this.closed = true;
    this.early.clear();
    this.bridge.unregisterCallback(this.id);
    return true;
  }

  /** The serialised form: the shell's channel marker followed by the id. */
  toJSON(): string {
    return `${this.bridge.channelMarker ?? DEFAULT_CHANNEL_MARKER}${this.id}`;
  }
}
