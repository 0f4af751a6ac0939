// The transport over the very script that the desktop window injects into
// its pages, with the native side played by a stand-in message handler that
// answers and sends channel messages in the window's own text forms. If the
// two sides stop agreeing on the global, its operations, the channel marker
// or the message forms, this fails.
import { describe, expect, it } from "vitest";
import injected from "../../../app/window/bridge.js.inc?raw";
import { createDesktopTransport } from "./transport";
import type { JobEvent, JobSnapshot } from "./records";
import { flush } from "./fakeBridge";

interface NativePage {
  __VELTRIX_IPC__?: { deliver: (id: number, payload: unknown) => void };
  webkit: { messageHandlers: { veltrix: { postMessage: (body: string) => Promise<string> } } };
}

/** Loads the injected script into a page whose native side answers with `answer`. */
function nativePage(answer: (command: string, args: Record<string, unknown>) => { ok: boolean; json: string }) {
  const script = injected.slice(injected.indexOf('R"JS(') + 5, injected.lastIndexOf(')JS"'));
  const received: { cmd: string; args: Record<string, unknown> }[] = [];
  const page: NativePage = {
    webkit: {
      messageHandlers: {
        veltrix: {
          postMessage: (body: string) => {
            const message = JSON.parse(body) as { cmd: string; args: Record<string, unknown> };
            received.push(message);
            const a = answer(message.cmd, message.args);
            // The envelope text of the window's reply.
            return Promise.resolve(a.ok ? `{"ok":true,"value":${a.json}}` : `{"ok":false,"error":${a.json}}`);
          },
        },
      },
    },
  };
  new Function("window", script)(page);
  // What the window evaluates in the page for one channel message.
  const send = (id: number, text: string) => page.__VELTRIX_IPC__?.deliver(id, JSON.parse(text));
  return { page, received, send };
}

const running = (id: string): JobSnapshot => ({
  id,
  project_id: "p",
  status: "running",
  profile: "quick",
  seed: 1,
  submitted_at_ms: 1,
  started_at_ms: 2,
  finished_at_ms: null,
  decoder_evaluations: 0,
  feasible_evaluations: 0,
  result_available: false,
  error: null,
});

describe("the transport over the window's injected bridge", () => {
  it("calls a command and gets its result; a refusal arrives as the native text", async () => {
    const { page, received } = nativePage((cmd) =>
      cmd === "health" ? { ok: true, json: '{"status":"ok","solver_workers":3}' } : { ok: false, json: '"project not found: x"' },
    );
    const transport = createDesktopTransport(page);
    expect(await transport.health()).toEqual({ status: "ok", solver_workers: 3 });
    await expect(transport.getProject("x")).rejects.toBe("project not found: x");
    expect(received).toEqual([
      { cmd: "health", args: {} },
      { cmd: "get_project", args: { id: "x" } },
    ]);
  });

  it("watches through a channel the native side recognises, in index order, closing after the end marker", async () => {
    const { page, received, send } = nativePage(() => ({ ok: true, json: JSON.stringify(running("job-1")) }));
    const events: number[] = [];
    const snapshots: string[] = [];
    await createDesktopTransport(page).watchJob("job-1", {
      onSnapshot: (s) => snapshots.push(s.status),
      onEvent: (e: JobEvent) => events.push(e.decoder_evaluations),
    });
    const marker = String(received[0]?.args.onEvent);
    // The window's own test of a channel argument: its marker, then digits.
    expect(marker).toMatch(/^__VELTRIX_CHANNEL__:[0-9]+$/);
    const id = Number(marker.slice("__VELTRIX_CHANNEL__:".length));
    const event = (n: number) =>
      `{"job_id":"job-1","sequence":${n + 1},"kind":"progress","status":"running","timestamp_ms":1,"decoder_evaluations":${n},"feasible_evaluations":0,"message":""}`;
    send(id, `{"index":1,"message":${event(1)}}`);
    send(id, `{"index":0,"message":${event(0)}}`);
    send(id, `{"index":3,"end":true}`);
    send(id, `{"index":2,"message":${event(2)}}`);
    // After the close every further message of that id is dropped.
    send(id, `{"index":3,"message":${event(3)}}`);
    await flush();
    expect(snapshots).toEqual(["running"]);
    expect(events).toEqual([0, 1, 2]);
  });
});
