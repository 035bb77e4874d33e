// Style names belong to one sheet: a class that two sheets both style on its own (not inside a
// scope of their view) lets one view's sheet change another view, as a later sheet silently wins.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

// Read from disk: the test runner hands style sheets to the page as empty modules.
const sheets = Object.fromEntries(
  Object.keys(import.meta.glob('./styles/*.css')).map((file) => [file, readFileSync(new URL(file, import.meta.url), 'utf8')]),
);

/** The classes each sheet styles with a selector of one compound (`.a`, `.a.b:hover`, `.a[x]`). */
function ownClasses(css: string): Set<string> {
  const own = new Set<string>();
  const text = css.replace(/\/\*[\s\S]*?\*\//g, '');
  for (const [, prelude = ''] of text.matchAll(/([^{};]+)\{/g)) {
    if (prelude.trim().startsWith('@')) continue;
    for (const selector of prelude.split(',').map((s) => s.trim())) {
      // Quoted attribute values may hold blanks; only combinators between compounds count.
      if (/[\s>+~]/.test(selector.replace(/"[^"]*"/g, '""'))) continue;
      const first = /^[a-z]*\.([\w-]+)/i.exec(selector);
      if (first?.[1]) own.add(first[1]);
    }
  }
  return own;
}

describe('style sheets', () => {
  it('finds the sheets', () => {
    expect(Object.keys(sheets).length).toBeGreaterThan(10);
  });

  it('style each class on its own in one sheet only', () => {
    const owners = new Map<string, string[]>();
    for (const [file, css] of Object.entries(sheets)) {
      for (const name of ownClasses(css)) owners.set(name, [...(owners.get(name) ?? []), file]);
    }
    const shared = [...owners].filter(([, files]) => files.length > 1).map(([name, files]) => `.${name}: ${files.join(', ')}`);
    expect(shared).toEqual([]);
  });
});
