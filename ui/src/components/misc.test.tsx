// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { act, useState } from "react";
import { LocalizedErrorView, ProgressPanel, TimeLimitField } from "./calculation";
import { applyJobEvent } from "../model/jobWatch";
import { TopBar } from "../shell/chrome";
import { ThemeProvider } from "../shell/theme";
import { projectFileText, readProjectFile } from "./projects";
import { writeProjectDocument } from "../model/documents";
import { deepCopy, rectangleSampleProject } from "../model/samples";
import { RandomFactoryModal } from "./RandomFactory";
import { factoryOptionsForPreset, type FactoryOptions } from "../model/randomFactory";
import { setLanguage } from "../i18n/i18n";
import { findButton, render, typeUnreadable, until, type Rendered } from "../testing/render";
import { RUN_AREA, RunBar, RunButton, SeedField } from "../workspaces/RunControls";
import { DraftRecoveryNotice, type DraftRecovery } from "./editing";
import { NoticeLine } from "../workspaces/useNotices";
import type { DraftRecord } from "../model/drafts";
import type { JobSnapshot } from "../transport/records";

let rendered: Rendered | null = null;
afterEach(() => {
  rendered?.unmount();
  rendered = null;
  setLanguage("en");
});

describe("localised error view", () => {
  it("shows a known message translated and an unknown one as technical detail in Slovak", async () => {
    setLanguage("sk");
    rendered = await render(
      <>
        <LocalizedErrorView message="Project x has reserved remnants. Release the reservations before deleting." />
        <LocalizedErrorView message="<img src=x> project not found: x" />
      </>,
    );
    const [known, unknown] = Array.from(rendered.container.querySelectorAll(".error-text"));
    expect(known!.textContent).toBe("Projekt x má rezervované zvyšky. Pred zmazaním rezervácie uvoľnite.");
    expect(unknown!.textContent).toContain("Požadovanú operáciu sa nepodarilo dokončiť.");
    expect(unknown!.querySelector("details span")?.textContent).toBe("<img src=x> project not found: x");
    expect(rendered.container.querySelector("img")).toBeNull();
  });
});

describe("run seed field", () => {
  // The rectangle workspace's services take a 64-bit seed, exact in the page up to 2^53 - 1; the box workspace gives its own range.
  it.each([
    [4_294_967_296, undefined, null],
    [2 ** 53, undefined, "Seed must be a whole number from 0 to 9007199254740991."],
    [4_294_967_296, 4_294_967_295, "Seed must be a whole number from 0 to 4294967295."],
    [-1, 4_294_967_295, "Seed must be a whole number from 0 to 4294967295."],
  ])("marks the seed %d against the range up to %s", async (value, max, message) => {
    rendered = await render(<SeedField value={value} max={max} disabled={false} onChange={() => {}} />);
    const input = rendered.container.querySelector("input")!;
    expect(rendered.container.textContent).toContain(`A whole number from 0 to ${max ?? 9_007_199_254_740_991}.`);
    expect(input.hasAttribute("aria-invalid")).toBe(message !== null);
    if (message) expect(rendered.container.querySelector(".field-problems")!.textContent).toBe(message);
  });
});

describe("number fields whose rule reads any text that is no number", () => {
  // The seed and the time limit count such text as 0, also text the browser cannot read.
  it.each([
    ["the run seed", (onChange: (value: number) => void) => <SeedField value={42} disabled={false} onChange={onChange} />],
    ["the time limit", (onChange: (value: number) => void) => <TimeLimitField value={120} disabled={false} onChange={(value) => onChange(value as number)} />],
  ])("%s takes 0 for text the browser cannot read", async (_name, field) => {
    const values: number[] = [];
    rendered = await render(field((value) => values.push(value)));
    const input = rendered.container.querySelector("input")!;
    await typeUnreadable(input);
    await act(async () => input.blur());
    expect(values).toEqual([0]);
  });
});

describe("project files", () => {
  it("refuses a file over 2 MiB before reading it", async () => {
    let read = false;
    const file = { size: 2_097_153, text: async () => ((read = true), "{}") };
    await expect(readProjectFile("rectangles", file)).rejects.toThrow("Project JSON exceeds 2 MiB.");
    expect(read).toBe(false);
  });

  it("exports an order indented while that fits an import, and a 9,000-line order without indentation, so both import again", async () => {
    const small = deepCopy(rectangleSampleProject);
    const large = deepCopy(rectangleSampleProject);
    const part = large.parts[0]!;
    large.parts = Array.from({ length: 9_000 }, (_, i) => ({ ...part, id: `line-${i}`, label: `Line ${i}` }));
    for (const [project, indented] of [[small, true], [large, false]] as const) {
      const document = writeProjectDocument("rectangles", project);
      const text = projectFileText(document);
      const size = new TextEncoder().encode(text).length;
      expect(text.startsWith('{\n  "')).toBe(indented);
      if (!indented) expect(new TextEncoder().encode(JSON.stringify(document, null, 2)).length).toBeGreaterThan(2_097_152);
      const read = await readProjectFile("rectangles", { size, text: async () => text });
      expect(read).toEqual(document);
    }
  });
});

describe("random factory dialog", () => {
  function Harness({ onGenerate }: { onGenerate: (options: FactoryOptions) => Promise<void> }) {
    const [options, setOptions] = useState(() => factoryOptionsForPreset("rectangles", "small"));
    return <RandomFactoryModal open geometry="rectangles" disabled={false} options={options} onOptionsChange={setOptions} onGenerate={onGenerate} onClose={() => {}} />;
  }

  async function type(label: string, value: string) {
    const input = Array.from(document.querySelectorAll("label.field")).find((element) => element.querySelector("span")?.textContent === label)!.querySelector("input")!;
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    await act(async () => {
      setter.call(input, value);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    return input;
  }

  /** Selects all of a field's text and types the keys one by one, as a user does; "Enter" presses Enter. */
  async function typeOver(label: string, keys: string[]) {
    const input = Array.from(document.querySelectorAll("label.field")).find((element) => element.querySelector("span")?.textContent === label)!.querySelector("input")!;
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    await act(async () => input.focus());
    let shown = "";
    for (const key of keys) {
      if (key === "Enter") {
        await act(async () => void input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
        continue;
      }
      setter.call(input, shown + key);
      await act(async () => void input.dispatchEvent(new Event("input", { bubbles: true })));
      shown = input.value;
    }
    return input;
  }

  it.each([
    { label: "Stock width", text: "1500", key: "stock_width" },
    { label: "Quantity max", text: "20", key: "quantity_max", before: { label: "Quantity min", text: "15" } },
    { label: "Part size min", text: "100", key: "minimum_part_size" },
    { label: "Part size max", text: "300", key: "maximum_part_size" },
  ] as { label: string; text: string; key: keyof FactoryOptions; before?: { label: string; text: string } }[])("keeps $text typed over $label digit by digit and generates with it", async ({ label, text, key, before }) => {
    const sent: FactoryOptions[] = [];
    rendered = await render(<Harness onGenerate={async (options) => void sent.push(options)} />);
    if (before) await typeOver(before.label, before.text.split(""));
    const input = await typeOver(label, text.split(""));
    expect(input.value).toBe(text);
    await act(async () => findButton("Generate order")!.click());
    expect(sent).toHaveLength(1);
    expect(sent[0]![key]).toBe(Number(text));
    expect(input.value).toBe(text);
  });

  it("raises an entry below its floor when it is committed: on leaving the field, on Enter or on generating", async () => {
    const sent: FactoryOptions[] = [];
    rendered = await render(<Harness onGenerate={async (options) => void sent.push(options)} />);
    const width = await typeOver("Stock width", ["5", "0"]);
    expect(width.value).toBe("50");
    await act(async () => width.blur());
    expect(width.value).toBe("200");
    const min = await typeOver("Quantity min", ["0", "Enter"]);
    expect(min.value).toBe("1");
    await typeOver("Quantity min", ["1", "2"]);
    const max = await typeOver("Quantity max", ["3"]);
    expect(max.value).toBe("3");
    const size = await typeOver("Part size min", ["4"]);
    await act(async () => findButton("Generate order")!.click());
    expect(sent[0]).toMatchObject({ stock_width: 200, quantity_min: 12, quantity_max: 12, minimum_part_size: 10 });
    expect([width.value, max.value, size.value]).toEqual(["200", "12", "10"]);
  });

  it("sends the raised maximum, keeps the seed across presets and shows a generator failure", async () => {
    const sent: FactoryOptions[] = [];
    rendered = await render(
      <Harness
        onGenerate={async (options) => {
          sent.push(options);
          if (options.seed === 4294967296) throw new Error("Seed must be an integer from 0 to 4294967295.");
        }}
      />,
    );
    const max = await type("Quantity min", "6");
    expect((Array.from(document.querySelectorAll("input")).find((input) => input.value === "6" && input !== max) as HTMLInputElement | undefined)?.value).toBe("6");
    const seed = await typeOver("Seed", ["0"]);
    await act(async () => seed.blur());
    expect(seed.value).toBe("1");
    await type("Seed", "77");
    await act(async () => (Array.from(document.querySelectorAll("button")).find((button) => button.textContent?.startsWith("Large")) as HTMLButtonElement).click());
    await act(async () => findButton("Generate order")!.click());
    expect(sent[0]).toMatchObject({ preset: "large", seed: 77, part_type_count: 64, quantity_min: 4, quantity_max: 8, concave_percent: 0 });
    await type("Quantity min", "9");
    await act(async () => findButton("Generate order")!.click());
    expect(sent[1]).toMatchObject({ quantity_min: 9, quantity_max: 9 });
    await type("Seed", "4294967296");
    await act(async () => findButton("Generate order")!.click());
    await until(() => document.querySelector('[role="alert"]') !== null);
    expect(document.querySelector('[role="alert"]')?.textContent).toBe("Seed must be an integer from 0 to 4294967295.");
  });
});

describe("run button", () => {
  // The button as the sidebar shows it, inside its run area.
  const inArea = (running: boolean, canStart: boolean, onStop: () => void = () => {}) => (
    <div className="run-actions" {...RUN_AREA}>
      <RunButton running={running} canStart={canStart} onStart={() => {}} onStop={onStop} />
    </div>
  );
  const button = () => rendered!.container.querySelector("button")!;
  const area = () => rendered!.container.querySelector<HTMLElement>("[data-run-area]")!;

  // A start disables the button while the order is saved and submitted; the
  // browser then drops its focus to the page (jsdom does not: the blur below
  // does what the browser does).
  it("hands the focus to the run area, one Tab before Stop, after a start begun from it, and leaves it alone when the user moved on", async () => {
    for (const movedOn of [false, true]) {
      rendered?.unmount();
      rendered = await render(inArea(false, true));
      const elsewhere = document.body.appendChild(document.createElement("input"));
      button().focus();
      await act(async () => button().click());
      button().blur();
      await act(async () => rendered!.root.render(inArea(false, false)));
      if (movedOn) elsewhere.focus();
      await act(async () => rendered!.root.render(inArea(true, false)));
      expect(button().textContent).toBe("Stop");
      expect(document.activeElement).toBe(movedOn ? elsewhere : area());
      elsewhere.remove();
    }
    // Stop is the first control in the area, so one Tab reaches it.
    expect(area().querySelector("button, input, select, textarea, [tabindex]:not([tabindex='-1'])")).toBe(button());
  });

  // A second Enter on the focused button, or a second click of a double click, does not stop the run just started.
  it("lets no second press of the start stop the run: the focus leaves the button as it turns into Stop, and a double click's second click is ignored", async () => {
    let stops = 0;
    const stop = () => (stops += 1);
    rendered = await render(inArea(false, true, stop));
    button().focus();
    await act(async () => button().click());
    // Submitted at once: the button stayed enabled and focused as it became Stop.
    await act(async () => rendered!.root.render(inArea(true, false, stop)));
    expect(button().textContent).toBe("Stop");
    expect(document.activeElement).toBe(area());
    await act(async () => button().dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 2 })));
    expect(stops).toBe(0);
    await act(async () => button().dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 1 })));
    expect(stops).toBe(1);

    // A Stop pressed from the keyboard: when the run ends, Start does not keep the focus either.
    button().focus();
    await act(async () => rendered!.root.render(inArea(false, true, stop)));
    expect(button().textContent).toBe("Start optimization");
    expect(document.activeElement).toBe(area());
  });

  it.each([
    ["sidebar", (canStart: boolean) => <RunButton running={false} canStart={canStart} onStart={() => {}} onStop={() => {}} />],
    ["narrow run bar", (canStart: boolean) => <RunBar title="Order" detail="Quick" running={false} canStart={canStart} onStart={() => {}} onStop={() => {}} />],
  ])("%s: gets the focus back when a start is called off before it ran", async (_, draw) => {
    rendered = await render(draw(true));
    button().focus();
    await act(async () => button().click());
    button().blur();
    await act(async () => rendered!.root.render(draw(false)));
    await act(async () => rendered!.root.render(draw(true)));
    expect(document.activeElement).toBe(button());
  });
});

describe("draft recovery notice", () => {
  const record: DraftRecord = { version: 1, family: "rectangles", project: { id: "draft-order" }, name: "My draft", saved_at: 1_700_000_000_000 };
  // A workspace area around the notice; the decisions clear the offer (or,
  // for a draft that cannot be read back, only show the reader's message).
  function Workspace({ readable }: { readable: boolean }) {
    const [pending, setPending] = useState<DraftRecord | null>(record);
    const [error, setError] = useState<string | null>(null);
    const draft: DraftRecovery = {
      pending,
      unreadable: false,
      error,
      restore: () => (readable ? setPending(null) : setError("Invalid project field id: expected text.")),
      discard: () => setPending(null),
    };
    return (
      <main id="test-workspace" tabIndex={-1}>
        <DraftRecoveryNotice draft={draft} disabled={false} />
        <button type="button">Later control</button>
      </main>
    );
  }

  it.each([
    ["Restore draft", true, "#test-workspace"],
    ["Discard recovery", true, "#test-workspace"],
    ["Restore draft", false, null],
  ])("after %s (readable %s) the focus stays in the workspace", async (label, readable, target) => {
    rendered = await render(<Workspace readable={readable} />);
    findButton(label)!.focus();
    await act(async () => findButton(label)!.click());
    expect(document.activeElement).toBe(target === null ? findButton(label) : document.querySelector(target));
  });
});

describe("notice line", () => {
  function Workspace() {
    const [notice, setNotice] = useState<string | null>("Project sample-order saved");
    return (
      <main id="test-workspace" tabIndex={-1}>
        <NoticeLine notices={{ notice, error: null, clear: () => setNotice(null) }} />
        <button type="button">Later control</button>
      </main>
    );
  }

  it.each([
    ["focused", true, "#test-workspace"],
    ["clicked without taking the focus", false, null],
  ])("gives the focus to the workspace area when its dismiss button, %s, goes with it", async (_, focused, target) => {
    rendered = await render(<Workspace />);
    if (focused) findButton("Dismiss notification")!.focus();
    await act(async () => findButton("Dismiss notification")!.click());
    expect(findButton("Dismiss notification")).toBeUndefined();
    expect(document.activeElement).toBe(target === null ? document.body : document.querySelector(target));
  });
});

// Screen readers announce what appears in a live region they already know;
// a region that arrives together with its first words may go unheard.
describe("live regions", () => {
  it("the notice line keeps its status region while empty and shows the notice in it", async () => {
    let show: (notice: string | null) => void = () => {};
    function Workspace() {
      const [notice, setNotice] = useState<string | null>(null);
      show = setNotice;
      return <NoticeLine notices={{ notice, error: null, clear: () => setNotice(null) }} />;
    }
    rendered = await render(<Workspace />);
    const region = document.querySelector('[role="status"]');
    expect(region?.textContent).toBe("");
    await act(async () => show("Project sample-order saved"));
    expect(document.querySelector('[role="status"]')).toBe(region);
    expect(region?.textContent).toBe("Project sample-order saved×");
  });

  it("the progress title is announced from a region that is there before the run", async () => {
    const draw = (submittingAt: number | null) => <ProgressPanel job={null} submittingAt={submittingAt} algorithm="Refined" connection="online" />;
    rendered = await render(draw(null));
    const region = document.querySelector('[role="status"]');
    expect(region?.textContent).toBe("");
    await act(async () => rendered!.root.render(draw(Date.now())));
    expect(document.querySelector('[role="status"]')).toBe(region);
    expect(region?.textContent).toBe("Preparing optimization…");
    expect(document.querySelector(".progress-panel h2")?.textContent).toBe("Preparing optimization…");
    await act(async () => rendered!.root.render(draw(null)));
    expect(document.querySelector('[role="status"]')).toBe(region);
    expect(region?.textContent).toBe("");
  });

  it("a running polygon search shows its work under way beside the frozen figures, in both languages", async () => {
    const job = {
      id: "irregular-job-1",
      project_id: "p",
      status: "running" as const,
      profile: "quick" as const,
      seed: 1,
      submitted_at_ms: 1,
      started_at_ms: 2,
      finished_at_ms: null,
      decoder_evaluations: 1,
      feasible_evaluations: 0,
      result_available: false,
      error: null,
    };
    const event = {
      job_id: job.id,
      status: "running" as const,
      decoder_evaluations: 1,
      feasible_evaluations: 0,
      message: "",
      activity: { native_searches_done: 3, native_searches_running: 2, contact_decode: "running" as const, contact_parts_placed: 40, contact_parts: 174 },
    };
    const shown = applyJobEvent(job, event);
    // A later event without work under way keeps the last one shown.
    const later = applyJobEvent(shown, { ...event, decoder_evaluations: 2, activity: undefined });
    const draw = (language: "en" | "sk") => {
      setLanguage(language);
      return <ProgressPanel job={later} submittingAt={null} algorithm="Refined" connection="online" />;
    };
    rendered = await render(draw("en"));
    const lines = () => [...document.querySelectorAll(".progress-panel .activity")].map((p) => p.textContent);
    expect(lines()).toEqual(["Native searches: 3 done, 2 under way", "Contact decode: 40 of 174 parts placed"]);
    await act(async () => rendered!.root.render(draw("sk")));
    expect(lines()).toEqual(["Natívne vyhľadávania: 3 dokončené, 2 prebieha", "Kontaktné dekódovanie: umiestnené 40 z 174 dielov"]);
    setLanguage("en");
    const finished = applyJobEvent(later, { ...event, activity: { ...event.activity, native_searches_running: 0, contact_decode: "finished" as const } });
    await act(async () => rendered!.root.render(<ProgressPanel job={finished} submittingAt={null} algorithm="Refined" connection="online" />));
    expect(lines()).toEqual(["Native searches: 3 done, 0 under way", "Contact decode: finished"]);
  });

  it("a running job shows its counts, or \"running\" while it has counted nothing", async () => {
    const job = (status: JobSnapshot["status"], evaluations: number, feasible: number): JobSnapshot => ({
      id: "selected-1",
      project_id: "p",
      status,
      profile: "quick",
      seed: 1,
      submitted_at_ms: Date.now(),
      started_at_ms: status === "queued" ? null : Date.now(),
      finished_at_ms: null,
      decoder_evaluations: evaluations,
      feasible_evaluations: feasible,
      result_available: false,
      error: null,
    });
    const draw = (shown: JobSnapshot) => <ProgressPanel job={shown} submittingAt={null} algorithm="PackingSolver" connection="online" />;
    const countLine = () =>
      Array.from(document.querySelectorAll(".progress-panel p"))
        .map((p) => p.textContent ?? "")
        .filter((text) => /^(Evaluations|Vyhodnotenia):/.test(text));
    rendered = await render(draw(job("running", 0, 0)));
    expect(countLine()).toEqual(["Evaluations: running"]);
    await act(async () => rendered!.root.render(draw(job("running", 1234, 3))));
    expect(countLine()).toEqual(["Evaluations: 1,234 · Feasible: 3"]);
    // Nothing counted while queued or stopping is no run going on.
    await act(async () => rendered!.root.render(draw(job("queued", 0, 0))));
    expect(countLine()).toEqual([]);
    await act(async () => rendered!.root.render(draw(job("cancel_requested", 0, 0))));
    expect(countLine()).toEqual([]);
    await act(async () => rendered!.root.render(draw(job("cancel_requested", 7, 1))));
    expect(countLine()).toEqual(["Evaluations: 7 · Feasible: 1"]);
    await act(async () => setLanguage("sk"));
    await act(async () => rendered!.root.render(draw(job("running", 0, 0))));
    expect(countLine()).toEqual(["Vyhodnotenia: prebiehajú"]);
  });

  it("the service status of the top bar is a status region keeping its name", async () => {
    const draw = (connection: "online" | "offline") => (
      <ThemeProvider>
        <TopBar mode="rectangular" connection={connection} onSwitch={() => {}} onUsePacking={() => {}} disabled={false} />
      </ThemeProvider>
    );
    rendered = await render(draw("online"));
    const region = document.querySelector('[role="status"]');
    expect([region?.getAttribute("aria-label"), region?.textContent]).toEqual(["Service online", "Solver ready"]);
    await act(async () => rendered!.root.render(draw("offline")));
    expect(document.querySelector('[role="status"]')).toBe(region);
    expect([region?.getAttribute("aria-label"), region?.textContent]).toEqual(["Service offline", "Solver offline"]);
  });

  it("the top bar says that nothing can be saved while the store can only read, in both languages", async () => {
    const draw = (readOnly: boolean) => (
      <ThemeProvider>
        <TopBar mode="box" connection="online" readOnly={readOnly} onSwitch={() => {}} onUsePacking={() => {}} disabled={false} />
      </ThemeProvider>
    );
    rendered = await render(draw(false));
    expect(document.querySelector(".read-only-notice")).toBeNull();
    await act(async () => rendered!.root.render(draw(true)));
    const notice = document.querySelector('[role="alert"].read-only-notice');
    expect(notice?.textContent).toBe("Read-only: nothing can be saved");
    expect(notice?.getAttribute("title")).toContain("nesting.db cannot be written");
    expect(document.querySelector('[role="status"]')?.textContent).toBe("Solver ready");
    await act(async () => setLanguage("sk"));
    expect(document.querySelector(".read-only-notice")?.textContent).toBe("Len na čítanie: nič sa nedá uložiť");
  });
});
