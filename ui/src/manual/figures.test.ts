// The manual's screenshots against its manifest and its content: every
// picture the manual shows exists in both languages at the listed size, and
// nothing is listed or stored that no section shows.
import { describe, expect, it } from "vitest";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import type { Language } from "../i18n/i18n";
import { MANUAL_CONTENT, figureFiles } from "./content";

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
    MANUAL_CONTENT[language].sections.flatMap((section) => (section.figure ? figureFiles(language, section.figure.topic) : [])),
  );
  const listed = manifest.images.flatMap((image) => image.outputs.map((output) => output.file));

  const ascii = (bytes: Uint8Array, at: number, length: number) => String.fromCharCode(...bytes.slice(at, at + length));

  // Width and height from a baseline or progressive JPEG's frame header.
  function jpegSize(bytes: Uint8Array): [number, number] {
    expect([bytes[0], bytes[1]]).toEqual([0xff, 0xd8]);
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    let at = 2;
    while (at + 9 < bytes.length) {
      expect(bytes[at]).toBe(0xff);
      const marker = bytes[at + 1]!;
      const length = view.getUint16(at + 2);
      if (marker >= 0xc0 && marker <= 0xc3) return [view.getUint16(at + 7), view.getUint16(at + 5)];
      at += 2 + length;
    }
    throw new Error("no frame header in the JPEG");
  }

  // Width and height from a WebP's lossy, lossless or extended header.
  function webpSize(bytes: Uint8Array): [number, number] {
    expect([ascii(bytes, 0, 4), ascii(bytes, 8, 4)]).toEqual(["RIFF", "WEBP"]);
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const chunk = ascii(bytes, 12, 4);
    if (chunk === "VP8 ") return [view.getUint16(26, true) & 0x3fff, view.getUint16(28, true) & 0x3fff];
    if (chunk === "VP8L") {
      const bits = view.getUint32(21, true);
      return [(bits & 0x3fff) + 1, ((bits >>> 14) & 0x3fff) + 1];
    }
    expect(chunk).toBe("VP8X");
    const u24 = (offset: number) => bytes[offset]! | (bytes[offset + 1]! << 8) | (bytes[offset + 2]! << 16);
    return [u24(24) + 1, u24(27) + 1];
  }

  const pictureSize = (file: string, bytes: Uint8Array) => (file.endsWith(".webp") ? webpSize(bytes) : jpegSize(bytes));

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
        expect(pictureSize(output.file, bytes), output.file).toEqual([output.width, image.height * (output.width / image.width)]);
      }
      expect(image.outputs.map((output) => output.file).sort()).toEqual(
        [`${image.language}-${image.name}.jpg`, `${image.language}-${image.name}-768.webp`, `${image.language}-${image.name}-1280.webp`].sort(),
      );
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

