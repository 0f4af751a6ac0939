// The review of imported shapes: an SVG or DXF document, its format and an
// exact coordinate scale go to the geometry service, whose normalised
// contours the user reviews as thumbnails and adds to the project as part
// types; the provenance record is kept in the project's imports. Nothing is
// parsed or scaled here; a chosen file is only refused when it is no
// drawing text at all. Every text from the file or the service is shown as
// text.
import { useEffect, useRef, useState } from "react";
import { useT } from "../../i18n/language";
import type { GeometryImportRecord, GeometryImportReview, GeometryImportReviewRequest, ReviewedContour } from "../../transport/records";
import { NumberInput } from "../../components/NumberInput";
import { scaleEntry, thumbnailViewBox, warningText } from "../../model/polygons";
import { takeDroppedFocus } from "../../shell/focus";

export type ImportFormat = GeometryImportReviewRequest["format"];

export const MAX_GEOMETRY_BYTES = 8_388_608;

/** The format a geometry file's name selects, or null for any other file. */
export function formatOfFile(name: string): ImportFormat | null {
  const lower = name.toLowerCase();
  if (lower.endsWith(".dxf")) return "dxf_lw_polyline";
  if (lower.endsWith(".svg")) return "svg_polygon";
  return null;
}

type GeometryFile = Pick<File, "name" | "size" | "arrayBuffer">;

/** The format a chosen file's name selects; throws the message of a file too large or of another kind. */
function geometryFileFormat(file: GeometryFile): ImportFormat {
  if (file.size > MAX_GEOMETRY_BYTES) throw new Error("Geometry documents are limited to 8 MB");
  const format = formatOfFile(file.name);
  if (!format) throw new Error("Choose an .svg or .dxf document");
  return format;
}

// The first bytes of a binary DXF drawing, which holds no group-code lines.
const BINARY_DXF_SIGNATURE = new TextEncoder().encode("AutoCAD Binary DXF");

const startsWith = (bytes: Uint8Array, prefix: Uint8Array) => bytes.length >= prefix.length && prefix.every((byte, index) => bytes[index] === byte);

/**
 * The text of a drawing document; throws the message of one that is no
 * text: empty or blank, a binary DXF, or bytes with a NUL (a picture, a
 * UTF-16 file). Other bytes that are not UTF-8 (a DXF saved in an older code
 * page, with accents in a layer name or a comment) are read as a browser
 * reads text, with replacement characters, as before: the coordinates are
 * ASCII and import all the same. A leading byte-order mark is dropped.
 */
function geometryText(format: ImportFormat, bytes: Uint8Array): string {
  if (format === "dxf_lw_polyline" && startsWith(bytes, BINARY_DXF_SIGNATURE)) {
    throw new Error("Binary DXF documents are not supported; save the drawing as ASCII DXF");
  }
  if (bytes.includes(0)) throw new Error("The geometry document is not UTF-8 text");
  const text = new TextDecoder("utf-8").decode(bytes);
  if (text.trim() === "") throw new Error("The geometry document is empty");
  return text;
}

const readGeometryText = async (file: GeometryFile, format: ImportFormat) => geometryText(format, new Uint8Array(await file.arrayBuffer()));

/** The format and text of a chosen geometry file; throws the message of a refused file. */
export async function readGeometryFile(file: GeometryFile): Promise<{ format: ImportFormat; source: string }> {
  const format = geometryFileFormat(file);
  return { format, source: await readGeometryText(file, format) };
}

export interface ShapeImportState {
  format: ImportFormat;
  source: string;
  numerator: number;
  denominator: number;
  review: GeometryImportReview | null;
  /** Positions of the accepted contours. */
  accepted: ReadonlySet<number>;
}

export const initialShapeImport = (): ShapeImportState => ({ format: "svg_polygon", source: "", numerator: 1, denominator: 1, review: null, accepted: new Set() });

/** The state of the import card with its steps; the workspace shows the outcome of each. */
export function useShapeImport() {
  const [state, setState] = useState<ShapeImportState>(initialShapeImport);
  const update = (change: Partial<ShapeImportState>) => setState((current) => ({ ...current, ...change }));
  return {
    state,
    setFormat: (format: ImportFormat) => update({ format, review: null, accepted: new Set() }),
    setSource: (source: string) => update({ source, review: null, accepted: new Set() }),
    setScale: (change: Partial<Pick<ShapeImportState, "numerator" | "denominator">>) => update(change),
    /**
     * Loads a file's text; throws the message of a refused file. A refused
     * file (too large, of another kind, or with content that is no drawing
     * text) also clears the drawing loaded before, which it was chosen to
     * replace, so that nothing is left ready for review.
     */
    loadFile: async (file: GeometryFile): Promise<void> => {
      let read: { format: ImportFormat; source: string };
      try {
        read = await readGeometryFile(file);
      } catch (failure) {
        update({ source: "", review: null, accepted: new Set() });
        throw failure;
      }
      update({ ...read, review: null, accepted: new Set() });
    },
    request: (): GeometryImportReviewRequest => {
      if (state.source.trim() === "") throw new Error("Paste or load SVG/DXF content first");
      return { format: state.format, content: state.source, coordinate_scale: { numerator: state.numerator, denominator: state.denominator } };
    },
    reviewed: (review: GeometryImportReview) => update({ review, accepted: new Set(review.contours.map((_, index) => index)) }),
    toggle: (index: number) =>
      setState((current) => {
        const accepted = new Set(current.accepted);
        if (accepted.has(index)) accepted.delete(index);
        else accepted.add(index);
        return { ...current, accepted };
      }),
    /** The accepted contours in the answer's order and the record, or null when there is nothing to add. */
    acceptedContours: (): { contours: ReviewedContour[]; record: GeometryImportRecord } | null => {
      if (!state.review) return null;
      const contours = state.review.contours.filter((_, index) => state.accepted.has(index));
      return contours.length === 0 ? null : { contours, record: state.review.record };
    },
    added: () => update({ source: "", review: null, accepted: new Set() }),
  };
}

export type ShapeImport = ReturnType<typeof useShapeImport>;

function ContourThumbnail(props: { points: ReviewedContour["outer"]; pad: number; label?: string }) {
  return (
    <svg className="contour-thumbnail" viewBox={thumbnailViewBox(props.points, props.pad)} role="img" aria-label={props.label}>
      <polygon points={props.points.map((point) => `${point.x},${point.y}`).join(" ")} />
    </svg>
  );
}

export { ContourThumbnail };

export function ShapeImportCard(props: { shapes: ShapeImport; locked: boolean; busy: boolean; running: boolean; onFileError: (message: string) => void; onLoaded: (name: string) => void; onReview: () => void; onAdd: () => void }) {
  const t = useT();
  const picker = useRef<HTMLInputElement>(null);
  const editor = useRef<HTMLTextAreaElement>(null);
  const { state } = props.shapes;
  // Adding the accepted contours clears the review, and the focused "Add"
  // button goes with it: the emptied source editor, where the next import
  // starts, takes the focus (or the workspace area when it is locked).
  const adding = useRef(false);
  const add = (event: { currentTarget: Element }) => {
    adding.current = document.activeElement === event.currentTarget;
    props.onAdd();
  };
  useEffect(() => {
    if (!adding.current || state.review !== null) return;
    adding.current = false;
    takeDroppedFocus(editor.current, editor.current?.closest<HTMLElement>("main"));
  }, [state.review]);
  const onFile = async (files: FileList | null) => {
    const file = files?.[0];
    if (picker.current) picker.current.value = "";
    if (!file) return;
    try {
      await props.shapes.loadFile(file);
      props.onLoaded(file.name);
    } catch (failure) {
      props.onFileError(failure instanceof Error ? failure.message : String(failure));
    }
  };
  return (
    <details className="card import-card" open>
      <summary>
        {t("Import shapes")} <span className="muted">{t("Add contours from an SVG or DXF file")}</span>
      </summary>
      <h3>{t("SVG / DXF review")}</h3>
      <label className="field">
        <span>{t("Load geometry")}</span>
        <input ref={picker} type="file" accept="image/svg+xml,.svg,.dxf" disabled={props.locked} onChange={(event) => void onFile(event.target.files)} />
      </label>
      <label className="field">
        <span>{t("Format")}</span>
        <select
          value={state.format}
          disabled={props.locked}
          onChange={(event) => props.shapes.setFormat(event.target.value === "dxf_lw_polyline" ? "dxf_lw_polyline" : "svg_polygon")}
        >
          <option value="svg_polygon">{t("SVG polygons")}</option>
          <option value="dxf_lw_polyline">{t("DXF closed LWPOLYLINE")}</option>
        </select>
      </label>
      <div className="grid two">
        <label className="field">
          <span>{t("Scale numerator")}</span>
          <NumberInput min={1} step={1} value={state.numerator} disabled={props.locked} commit={scaleEntry} live={(text) => scaleEntry(text)} unreadable="commit" onChange={(numerator) => props.shapes.setScale({ numerator })} />
        </label>
        <label className="field">
          <span>{t("Scale denominator")}</span>
          <NumberInput min={1} step={1} value={state.denominator} disabled={props.locked} commit={scaleEntry} live={(text) => scaleEntry(text)} unreadable="commit" onChange={(denominator) => props.shapes.setScale({ denominator })} />
        </label>
      </div>
      <textarea
        ref={editor}
        className="source-editor"
        aria-label={t("SVG or DXF source content")}
        spellCheck={false}
        rows={8}
        value={state.source}
        disabled={props.locked}
        placeholder={t(state.format === "svg_polygon" ? "Paste an SVG document containing <polygon> contours…" : "Paste an ASCII DXF document containing closed LWPOLYLINE entities…")}
        onChange={(event) => props.shapes.setSource(event.target.value)}
      />
      <p className="help">{t("Review the imported shapes before adding them to your order.")}</p>
      <button type="button" className="primary" disabled={props.running || props.busy || state.source.trim() === ""} onClick={props.onReview}>
        {t(props.busy ? "Reviewing…" : "Review geometry")}
      </button>
      {state.review && <GeometryReviewResults review={state.review} accepted={state.accepted} onToggle={props.shapes.toggle} onAdd={add} />}
    </details>
  );
}

export function GeometryReviewResults(props: { review: GeometryImportReview; accepted: ReadonlySet<number>; onToggle: (index: number) => void; onAdd: (event: { currentTarget: Element }) => void }) {
  const t = useT();
  const { review, accepted } = props;
  const scale = review.record.coordinate_scale;
  return (
    <section className="geometry-review" aria-label={t("SVG / DXF review")}>
      <div className="metric-grid">
        <div className="metric">
          <strong>{review.contours.length}</strong>
          <span>{t("normalized contours")}</span>
        </div>
        <div className="metric">
          <strong>{review.record.source_unit ?? "—"}</strong>
          <span>{t("detected source unit")}</span>
        </div>
        <div className="metric">
          <strong>
            {scale.numerator}/{scale.denominator}
          </strong>
          <span>{t("exact target scale")}</span>
        </div>
      </div>
      <ul className="contour-list">
        {review.contours.map((contour, index) => (
          <li key={index} style={accepted.has(index) ? undefined : { opacity: 0.48 }}>
            <label>
              <input type="checkbox" checked={accepted.has(index)} onChange={() => props.onToggle(index)} />
              <ContourThumbnail points={contour.outer} pad={5} />
              <span className="contour-id">{contour.source_id}</span>
              <small className="muted">
                {contour.outer.length} {t("vertices ·", [contour.outer.length])} {contour.warnings.length} {t("warnings", [contour.warnings.length])}
              </small>
            </label>
          </li>
        ))}
      </ul>
      <p className="help">{t("Unchecked contours remain rejected and are not copied into the project.")}</p>
      <button type="button" className="primary" disabled={accepted.size === 0} onClick={props.onAdd}>
        {t("Add")} {accepted.size} {t("accepted")}
      </button>
    </section>
  );
}

/** The import records a project keeps, with their warnings. */
export function ImportProvenance(props: { imports: readonly GeometryImportRecord[] }) {
  const t = useT();
  if (props.imports.length === 0) return null;
  return (
    <section className="import-provenance">
      <p className="eyebrow">{t("Persisted import provenance")}</p>
      <ul>
        {props.imports.map((record, index) => (
          <li key={index}>
            <strong>{record.format.replace(/_/g, " ")}</strong> {t("scale")} {record.coordinate_scale.numerator}/{record.coordinate_scale.denominator}
            {record.source_unit ? t(" · source {0}", [record.source_unit]) : ""}
            <ul>
              {record.polygon_warnings.flatMap((group, groupIndex) =>
                group.warnings.map((warning, warningIndex) => (
                  <li key={`${groupIndex}-${warningIndex}`}>
                    {group.source_id}: {t(warningText(warning))}
                  </li>
                )),
              )}
            </ul>
          </li>
        ))}
      </ul>
    </section>
  );
}
