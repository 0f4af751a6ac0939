// The Node calls the tests use to read source files: as text (the test
// runner hands stylesheet imports to the page as empty modules), as bytes,
// and to list a folder.
declare module "node:fs" {
  export function readFileSync(path: URL, encoding: "utf8"): string;
  export function readFileSync(path: URL): Uint8Array;
  export function existsSync(path: URL): boolean;
  export function readdirSync(path: URL): string[];
}
