// @vitest-environment jsdom
// What the result metrics and the unit dialog show: counted words in the
// right form, figures with their unit, units by their labels.
import { afterEach, describe, expect, it } from "vitest";
import { act } from "react";
import { LayoutCard, SelectedRunPanel, SolutionMetrics } from "./results";
import { UnitSelector } from "./projects";
import { setLanguage } from "../i18n/i18n";
import { render, type Rendered } from "../testing/render";
import { deepCopy, rectangleSampleProject } from "../model/samples";
import type { SelectedRun, SolveJobResult } from "../transport/records";

let rendered: Rendered | null = null;
afterEach(() => {
  rendered?.unmount();
  rendered = null;
  setLanguage("en");
});

const run: SolveJobResult = {
  project_id: "p",
  profile: "quick",
  seed: 3,
  baselines: [],
  refined: {
    project_id: "p",
    decoder: "refined",
    sheets: [],
    metrics: {
      requested_part_count: 1,
      placed_part_count: 1,
      used_sheet_count: 1,
      waste_area: 1_500_000,
      material_cost_micros: 0,
      utilization_ppm: 500_000,
      estimated_cut_length: 4_321,
      common_line_length: 0,
      estimated_cut_time_ms: 3_257_000,
    },
    validation: { valid: true, errors: [] },
  },
  decoder_evaluations: 1,
  refined_reusable_waste: {
    reusable_area_score: 500_000,
    largest_reusable_rect_area: 500_000,
    largest_reusable_rect_width: 1000,
    largest_reusable_rect_height: 500,
    largest_reusable_rect_sheet_index: 0,
    largest_reusable_rect_x: 0,
    largest_reusable_rect_y: 0,
  },
  baseline_reusable_waste: null,
} as unknown as SolveJobResult;

const cell = (container: HTMLElement, label: string) =>
  Array.from(container.querySelectorAll(".metric")).find((entry) => entry.querySelector("span")?.textContent === label)?.querySelector("strong")?.textContent;

describe("solution metrics", () => {
  it("shows counted words in their Slovak form and figures with their unit", async () => {
    setLanguage("sk");
    rendered = await render(<SolutionMetrics run={run} solution={run.refined} algorithmLabel="Veltrix Refined" refined unit="mm" />);
    const text = rendered.container.textContent!;
    expect(text).toContain("rýchle hľadanie · 1 umiestnený diel");
    expect(text).toContain("1 vyhodnotenie dekodéra · profil rýchly · seed 3");
    expect(cell(rendered.container, "Plocha odpadu")).toBe("1,5 m²");
    expect(cell(rendered.container, "Dĺžka rezu")).toBe("4\u00a0321 mm");
    expect(cell(rendered.container, "Spoločná hrana")).toBe("0 mm");
    expect(cell(rendered.container, "Čas rezania")).toBe("54 min 17 s");
    expect(cell(rendered.container, "Použiteľná plocha")).toBe("0,5 m²");
    expect(cell(rendered.container, "Najväčší zvyšok")).toBe("1\u00a0000 × 500 mm");
  });

  it("reads in English with the singular for one", async () => {
    rendered = await render(<SolutionMetrics run={run} solution={run.refined} algorithmLabel="Veltrix Refined" refined unit="mil" />);
    const text = rendered.container.textContent!;
    expect(text).toContain("quick search · 1 part placed");
    expect(text).toContain("1 decoder evaluation · quick profile · seed 3");
    expect(cell(rendered.container, "Waste area")).toBe("1,500,000 mil²");
    expect(cell(rendered.container, "Cut time")).toBe("54m 17s");
  });
});

describe("unit dialog", () => {
  it("names the units by their labels, never by their stored values", async () => {
    const project = { ...deepCopy(rectangleSampleProject), unit: "um" };
    rendered = await render(<UnitSelector project={project} onChange={() => {}} disabled={false} />);
    const select = rendered.container.querySelector("select")!;
    await act(async () => {
      select.value = "in-1000";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    const dialog = document.querySelector("[role=dialog]")!;
    expect(dialog.textContent).toContain("Convert from µm to mil.");
    expect(document.body.textContent).not.toMatch(/\bum\b/);
  });
});

describe("costs", () => {
  // Every result writes its cost with the one cost formatter: two decimals, grouped.
  it("read alike in a job result and in a single-algorithm run", async () => {
    const costly = { ...run.refined, metrics: { ...run.refined.metrics, material_cost_micros: 180_000_000 } };
    const selected = (family: "rectangles" | "boxes", metrics: Record<string, number>) =>
      ({ family, profile: "quick", seed: 1, algorithm: "packing_solver", runtime_ms: 5, decoder_evaluations: 1, project: {}, solution: { metrics, validation: { valid: true, errors: [] } } }) as unknown as SelectedRun;
    rendered = await render(
      <>
        <SolutionMetrics run={run} solution={costly} algorithmLabel="Veltrix Refined" refined unit="mm" />
        <SelectedRunPanel run={selected("rectangles", { material_cost_micros: 540_000_000 })} onExportSvg={() => {}} />
        <SelectedRunPanel run={selected("boxes", { cost_micros: 1_234_500_000 })} onExportSvg={() => {}} />
      </>,
    );
    const costs = Array.from(rendered.container.querySelectorAll(".metric"))
      .filter((entry) => entry.querySelector("span")?.textContent === "Cost units")
      .map((entry) => entry.querySelector("strong")?.textContent);
    expect(costs).toEqual(["180.00", "540.00", "1,234.50"]);
  });
});

describe("layout heading", () => {
  it("gives the sheet size in the project's unit", async () => {
    const layout = { ...run.refined, sheets: [{ sheet_index: 0, stock_type_id: "s", width: 2440, height: 1220, placements: [] }] };
    rendered = await render(<LayoutCard title="Veltrix Refined" result={layout} tone="refined" unit="mil" />);
    expect(rendered.container.querySelector(".layout-head h3")?.textContent).toBe("Sheet 1 · 2,440 × 1,220 mil");
  });

  it("offers the sheet's SVG only for a layout that passed validation", async () => {
    const sheets = [{ sheet_index: 0, stock_type_id: "s", width: 1000, height: 1000, placements: [] }];
    const svgButton = () => Array.from(rendered!.container.querySelectorAll("button")).find((b) => b.textContent === "SVG") as HTMLButtonElement;
    for (const valid of [true, false]) {
      const layout = { ...run.refined, sheets, validation: { valid, errors: valid ? [] : ["part instance sq#5 is missing"] } };
      rendered?.unmount();
      rendered = await render(<LayoutCard title="PackingSolver" result={layout} tone="baseline" unit="mm" />);
      expect(svgButton().disabled).toBe(!valid);
    }
  });
});
