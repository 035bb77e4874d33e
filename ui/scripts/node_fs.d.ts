// The one Node.js function the build scripts use (the UI's own code runs in the web engine, so the
// project carries no Node.js type package).
declare module 'node:fs' {
  export function readFileSync(path: string | URL, encoding: 'utf8'): string;
}
