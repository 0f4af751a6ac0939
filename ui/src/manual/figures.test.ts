// The manual's screenshots against its manifest and its content: every
// picture the manual shows exists in both languages at the listed size, and
// nothing is listed or stored that no section shows.
import { describe, expect, it } from "vitest";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import type { Language } from "../i18n/i18n";
import { MANUAL_CONTENT, figureFile } from "./content";

const LANGUAGES: readonly Language[] = ["en", "sk"];

describe("manual figures", () => {
  const folder = new URL("../../public/manual/assets/", import.meta.url);
  interface Output {
    file: string;
    bytes: number;
    width: number;
  }
  interface Image {
    name: string;
    language: string;
    width: number;
    height: number;
    outputs: Output[];
    captured: string;
    source: string;
  }
  const manifest = JSON.parse(readFileSync(new URL("manifest.json", folder), "utf8")) as { generated: string; source: string; images: Image[] };
  const named = LANGUAGES.flatMap((language) =>
    MANUAL_CONTENT[language].sections.flatMap((section) => (section.figure ? [figureFile(language, section.figure.topic)] : [])),
  );
  const listed = manifest.images.flatMap((image) => image.outputs.map((output) => output.file));

  function pngSize(bytes: Uint8Array): [number, number] {
    const signature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
    expect([...bytes.slice(0, 8)]).toEqual(signature);
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    return [view.getUint32(16), view.getUint32(20)];
  }

  it("every figure the manual names is listed in the manifest and is a file of the listed size", () => {
    expect(named.length).toBeGreaterThan(0);
    for (const file of named) {
      expect(listed, file).toContain(file);
      expect(existsSync(new URL(file, folder)), file).toBe(true);
    }
    for (const image of manifest.images) {
      for (const output of image.outputs) {
        const bytes = readFileSync(new URL(output.file, folder));
        expect(bytes.byteLength, output.file).toBe(output.bytes);
        expect(pngSize(bytes), output.file).toEqual([output.width, image.height * (output.width / image.width)]);
      }
      expect(image.outputs.map((output) => output.file)).toContain(`${image.language}-${image.name}.png`);
      expect(Number.isNaN(Date.parse(image.captured))).toBe(false);
    }
    expect(Number.isNaN(Date.parse(manifest.generated))).toBe(false);
  });

  it("every manifest entry and every picture in the folder is used by the manual", () => {
    expect([...listed].sort()).toEqual([...named].sort());
    const pictures = readdirSync(folder).filter((name) => name !== "manifest.json");
    expect(pictures.sort()).toEqual([...named].sort());
  });

  it("pictures a topic in both languages or in neither", () => {
    const topics = (language: Language) =>
      MANUAL_CONTENT[language].sections.flatMap((section) => (section.figure ? [section.figure.topic] : []));
    expect(topics("sk")).toEqual(topics("en"));
    expect(new Set(topics("en")).size).toBe(topics("en").length);
  });
});

