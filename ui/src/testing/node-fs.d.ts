// The one Node call the tests use to read a source file as text (the test
// runner hands stylesheet imports to the page as empty modules).
declare module "node:fs" {
  export function readFileSync(path: URL, encoding: "utf8"): string;
}
