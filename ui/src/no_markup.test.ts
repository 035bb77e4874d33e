// Outside text (console, chat, names, errors) is only ever rendered as text: no code path may hand
// strings to the HTML parser.
import { describe, expect, it } from 'vitest';

const sources = import.meta.glob(['./**/*.{ts,tsx}', '!./**/*.test.{ts,tsx}'], {
  query: '?raw',
  import: 'default',
  eager: true,
}) as Record<string, string>;

const HTML_SINKS = ['innerHTML', 'outerHTML', 'dangerouslySetInnerHTML', 'insertAdjacentHTML', 'document.write', 'createContextualFragment'];

describe('no HTML sinks', () => {
  it('finds the sources', () => {
    expect(Object.keys(sources).length).toBeGreaterThan(20);
  });

  it.each(HTML_SINKS)('%s is not used', (sink) => {
    const users = Object.entries(sources)
      .filter(([, text]) => text.includes(sink))
      .map(([file]) => file);
    expect(users).toEqual([]);
  });
});
