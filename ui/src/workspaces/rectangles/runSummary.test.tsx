// @vitest-environment jsdom
// The run summary offers to reserve the remnants a layout uses only where the
// service can do it: for a completed run, not for one stopped with a layout.
import { describe, expect, it } from "vitest";
import { render, findButton } from "../../testing/render";
import { RunSummaryCard } from "./RectangleResults";
import type { SolveJobResult } from "../../transport/records";

const solution: SolveJobResult["refined"] = {
  project_id: "order",
  decoder: "refined",
  sheets: [],
  metrics: { requested_part_count: 1, placed_part_count: 1, used_sheet_count: 1, waste_area: 10, material_cost_micros: 0, utilization_ppm: 900_000 },
  validation: { valid: true, errors: [] },
};
const result = (reserved: boolean): SolveJobResult => ({
  project_id: "order",
  profile: "quick",
  seed: 1,
  baselines: [],
  refined: solution,
  decoder_evaluations: 3,
  refined_reusable_waste: null,
  baseline_reusable_waste: null,
  consumed_remnants: [{ remnant_id: "RM", quantity: 2 }],
  inventory_reserved: reserved,
} as SolveJobResult);

describe("remnants of the shown run", () => {
  it.each([
    { completed: true, reserved: false, button: "Reserve remnants" },
    { completed: true, reserved: true, button: "Release remnants" },
    { completed: false, reserved: false, button: null },
  ])("completed $completed, reserved $reserved: $button", async ({ completed, reserved, button }) => {
    const shown = await render(
      <RunSummaryCard result={result(reserved)} solution={solution} label="Veltrix Refined" refined unit="mm" busy={false} completed={completed} onToggleReservation={() => undefined} />,
    );
    expect(shown.container.textContent).toContain("RM ×2");
    const offered = ["Reserve remnants", "Release remnants"].filter((text) => findButton(text) !== undefined);
    expect(offered).toEqual(button === null ? [] : [button]);
    shown.unmount();
  });
});
