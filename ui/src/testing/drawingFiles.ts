// Drawing files of the shape import tests: chosen files as a browser hands
// them over (their bytes, and their text decoded with replacement
// characters), and the files the import refuses with the message it shows.

export const BINARY_DXF = "AutoCAD Binary DXF";

/** A drawing's content: its text, kept as UTF-8, or its bytes. */
export type DrawingContent = string | Uint8Array<ArrayBuffer>;

/** A chosen file of the given content, with the reading methods of a browser's File. */
export function drawingFile(name: string, content: DrawingContent) {
  const bytes = typeof content === "string" ? new TextEncoder().encode(content) : content;
  return {
    name,
    bytes,
    size: bytes.length,
    text: async () => new TextDecoder().decode(bytes),
    arrayBuffer: async () => bytes.slice().buffer,
  };
}

const PNG_START = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0x0d, 0x49, 0x48, 0x44, 0x52];

/** Files that cannot be imported: what they are, their name, their content and the message shown. */
export const DRAWING_REFUSALS: ReadonlyArray<readonly [string, string, DrawingContent, string]> = [
  ["an empty file", "empty.dxf", "", "The geometry document is empty"],
  ["blank lines and spaces", "blank.svg", " \r\n\t\n  ", "The geometry document is empty"],
  ["a binary DXF", "binary.dxf", new Uint8Array([...new TextEncoder().encode(`${BINARY_DXF}\r\n\x1a`), 0, 0x0a, 0, 0x53, 0x45]), "Binary DXF documents are not supported; save the drawing as ASCII DXF"],
  ["a picture named .dxf", "photo.dxf", new Uint8Array([...PNG_START, 0, 0, 0, 0x10]), "The geometry document is not UTF-8 text"],
  ["text with a NUL byte", "nul.svg", "<svg>\0<polygon points='0,0 1,0 0,1'/></svg>", "The geometry document is not UTF-8 text"],
  // What a UTF-16 editor saves: NUL bytes between the letters.
  ["UTF-16 text", "utf16.svg", new Uint8Array([0xff, 0xfe, ...Array.from("<svg/>").flatMap((c) => [c.charCodeAt(0), 0])]), "The geometry document is not UTF-8 text"],
];
