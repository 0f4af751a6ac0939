// @vitest-environment jsdom
// Run resumption at start-up: it waits for the block to lift, opens the last
// run once, and gives way to a run the user started or opened meanwhile.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act } from "react";
import { useRunResumption } from "./history";
import type { AppTransport } from "../transport/transport";
import type { JobSnapshot, RunContext } from "../transport/records";
import { boxSampleProject, deepCopy } from "../model/samples";
import { render, wait, type Rendered } from "../testing/render";

const snapshot = (id: string): JobSnapshot => ({
  id,
  project_id: "packing-demo",
  status: "completed",
  profile: "quick",
  seed: 2026,
  submitted_at_ms: 1_700_000_000_000,
  started_at_ms: 1_700_000_000_000,
  finished_at_ms: 1_700_000_001_000,
  decoder_evaluations: 10,
  feasible_evaluations: 2,
  result_available: true,
  error: null,
});

interface Props {
  blocked: boolean;
  engaged: boolean;
}

let rendered: Rendered | null = null;
let opened: string[];
let calls: string[];
/** Holds the run context answer back until released, when set. */
let contextGate: Promise<void> | null;

const transport = {
  getBoxJob: async (id: string) => {
    calls.push(`getBoxJob ${id}`);
    return snapshot(id);
  },
  runHistory: async () => {
    calls.push("runHistory");
    return { items: [], total: 0 };
  },
  runContext: async (_family: string, id: string): Promise<RunContext> => {
    calls.push(`runContext ${id}`);
    if (contextGate) await contextGate;
    return { family: "boxes", project: deepCopy(boxSampleProject), algorithm: "refined", time_limit_seconds: 2 };
  },
} as unknown as AppTransport;

function Harness({ blocked, engaged }: Props) {
  useRunResumption("boxes", transport, "online", blocked, engaged, (job) => opened.push(job.id));
  return null;
}

async function show(props: Props): Promise<void> {
  if (!rendered) rendered = await render(<Harness {...props} />);
  else await act(async () => rendered!.root.render(<Harness {...props} />));
  await wait(10);
}

beforeEach(() => {
  opened = [];
  calls = [];
  contextGate = null;
  window.localStorage.clear();
  window.localStorage.setItem("veltrix.last-run.boxes", "job-a");
});

afterEach(() => {
  rendered?.unmount();
  rendered = null;
});

describe("run resumption", () => {
  it("opens the last run once the block lifts, and only once", async () => {
    await show({ blocked: true, engaged: false });
    expect(calls).toEqual([]);
    await show({ blocked: false, engaged: false });
    expect(opened).toEqual(["job-a"]);
    // The opened run makes the workspace engaged; later blocks and lifts open nothing more.
    await show({ blocked: false, engaged: true });
    await show({ blocked: true, engaged: false });
    await show({ blocked: false, engaged: false });
    expect(opened).toEqual(["job-a"]);
    expect(calls).toEqual(["getBoxJob job-a", "runContext job-a"]);
  });

  it.each([
    // A recovered draft holds the resumption back; "Start optimization" saves it, which lifts the block mid-start.
    { name: "a run started while a draft blocks", steps: [{ blocked: true, engaged: true }, { blocked: false, engaged: true }] },
    // The start failed after the save, or an edit dropped the run: the user's choice still stands.
    { name: "a run started and gone again before the block lifts", steps: [{ blocked: true, engaged: true }, { blocked: true, engaged: false }, { blocked: false, engaged: false }] },
  ])("leaves the workspace alone after $name", async ({ steps }) => {
    await show({ blocked: true, engaged: false });
    for (const step of steps) await show(step);
    expect(opened).toEqual([]);
    expect(calls).toEqual([]);
  });

  it("drops a lookup still under way when the user starts or opens a run", async () => {
    let release = () => {};
    contextGate = new Promise((resolve) => (release = resolve));
    await show({ blocked: false, engaged: false });
    expect(calls).toEqual(["getBoxJob job-a", "runContext job-a"]);
    await show({ blocked: false, engaged: true });
    await act(async () => release());
    await wait(10);
    expect(opened).toEqual([]);
  });
});
