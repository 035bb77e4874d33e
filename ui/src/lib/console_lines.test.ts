// Server messages and history entries as console lines, and the console's filter.
import { describe, expect, it } from 'vitest';
import { drawnLine, filterLines, lineFromMessage, lineFromSkipped, linesFromBacklog, wholeLineText, type ConsoleLine } from './console_lines';
import { drawnPart } from './drawn_text';

const msg = (Type: string, Message: string) => ({ Message, Identifier: 0, Type, Stacktrace: null });

describe('server messages', () => {
  it.each([
    { name: 'generic', m: msg('Generic', 'Saved 1,234 ents\n'), want: { kind: 'log', text: 'Saved 1,234 ents' } },
    { name: 'warning', m: msg('Warning', 'slow frame'), want: { kind: 'warning', text: 'slow frame' } },
    { name: 'error', m: msg('Error', 'NullReferenceException \r\n'), want: { kind: 'error', text: 'NullReferenceException' } },
    { name: 'unknown type', m: msg('Report', 'x'), want: { kind: 'log', text: 'x' } },
    {
      name: 'chat as JSON',
      m: msg('Chat', '{"Channel":0,"Message":"hi <b>all</b>","UserId":"7656","Username":"Bob","Color":"#5af","Time":1}'),
      want: { kind: 'chat', text: 'hi <b>all</b>', user: 'Bob', color: '#5af' },
    },
    { name: 'chat that is not JSON', m: msg('Chat', '[CHAT] Bob: hi'), want: { kind: 'chat', text: '[CHAT] Bob: hi' } },
    { name: 'chat that is a JSON number', m: msg('Chat', '42'), want: { kind: 'chat', text: '42' } },
  ])('$name', ({ m, want }) => {
    expect(lineFromMessage(m)).toEqual(want);
  });

  // A speaker whose name shows nothing is named by the Steam ID, as everywhere a player is named.
  const chat = (fields: Record<string, unknown>) => msg('Chat', JSON.stringify({ Channel: 0, Message: 'hello', Color: '#5af', Time: 1, ...fields }));
  const ID = '76561199000000002';
  it.each([
    { name: 'an empty name', fields: { Username: '', UserId: ID }, user: ID },
    { name: 'blanks', fields: { Username: '      ', UserId: ID }, user: ID },
    { name: 'the Hangul filler', fields: { Username: '\u3164', UserId: ID }, user: ID },
    { name: 'zero-width characters and a Braille blank', fields: { Username: '\u200b\u2800\u200d\ufeff', UserId: ID }, user: ID },
    { name: 'no name at all', fields: { UserId: ID }, user: ID },
    { name: 'a name', fields: { Username: 'Bob', UserId: ID }, user: 'Bob' },
    { name: 'a filler before a letter', fields: { Username: '\u3164B', UserId: ID }, user: '\u3164B' },
    // Without an ID to show, the line stays as it came.
    { name: 'an empty name and no ID', fields: { Username: '' }, user: '' },
    { name: 'an empty name and a blank ID', fields: { Username: '\u3164', UserId: ' ' }, user: '\u3164' },
    { name: 'an ID that is a number', fields: { Username: '', UserId: 76561199000000002 }, user: '' },
    { name: 'neither', fields: {}, user: undefined },
  ])('a chat line from $name', ({ fields, user }) => {
    const line = lineFromMessage(chat(fields));
    expect(line).toEqual({ kind: 'chat', text: 'hello', color: '#5af', ...(user === undefined ? {} : { user }) });
  });

  it('adds no line for blanks and line breaks only', () => {
    expect(lineFromMessage(msg('Generic', '  \n\t\r\n '))).toBeNull();
    expect(lineFromMessage('not an object')).toBeNull();
  });
});

describe('lines skipped on the way', () => {
  it.each([
    { name: 'a count', payload: { count: 42 }, want: { kind: 'system', text: '42 lines were skipped because they arrived faster than they could be shown.' } },
    { name: 'one line', payload: { count: 1 }, want: { kind: 'system', text: '1 line was skipped because it arrived faster than it could be shown.' } },
    { name: 'two lines', payload: { count: 2 }, want: { kind: 'system', text: '2 lines were skipped because they arrived faster than they could be shown.' } },
    { name: 'no count', payload: {}, want: null },
    { name: 'zero', payload: { count: 0 }, want: null },
    { name: 'a text', payload: { count: '5' }, want: null },
    { name: 'a fraction', payload: { count: 1.5 }, want: null },
    { name: 'not an object', payload: 'count', want: null },
  ])('$name', ({ payload, want }) => {
    expect(lineFromSkipped(payload)).toEqual(want);
  });
});

describe('console history', () => {
  it('keeps entries before the load started, in their order and with their time', () => {
    const entries = [
      { t: 100, msg: msg('Generic', 'boot') },
      { t: 101, kind: 'command', text: 'status', by: 'Ann' },
      { t: 101, kind: 'reply', text: 'hostname: x' },
      { t: 102, kind: 'error', text: 'Not connected to the server.' },
      { t: 103, msg: msg('Generic', '   ') },
      { t: 104, kind: 'weird', text: 'skipped' },
      { t: 105 },
      { t: 200, msg: msg('Generic', 'arrives live too') },
      'junk',
    ];
    expect(linesFromBacklog(entries, 200)).toEqual([
      { kind: 'log', text: 'boot', time: 100 },
      { kind: 'command', text: 'status', time: 101 },
      { kind: 'reply', text: 'hostname: x', time: 101 },
      { kind: 'error', text: 'Not connected to the server.', time: 102 },
    ]);
  });

  it('treats an answer that is not a list as empty', () => {
    expect(linesFromBacklog({ t: 1 }, 10)).toEqual([]);
  });
});

describe('filter and search', () => {
  const lines: ConsoleLine[] = [
    { id: 1, time: 0, kind: 'log', text: 'Server startup complete' },
    { id: 2, time: 0, kind: 'chat', text: 'hello there', user: 'Bob' },
    { id: 3, time: 0, kind: 'warning', text: 'Low FPS' },
    { id: 4, time: 0, kind: 'error', text: 'Plugin failed' },
    { id: 5, time: 0, kind: 'chat', text: 'bye', user: 'Ann' },
  ];
  const ids = (r: readonly ConsoleLine[]) => r.map((l) => l.id);

  it.each([
    { name: 'all', filter: 'all' as const, search: '', want: [1, 2, 3, 4, 5] },
    { name: 'chat only', filter: 'chat' as const, search: '', want: [2, 5] },
    { name: 'warnings and errors', filter: 'problems' as const, search: '', want: [3, 4] },
    { name: 'search matches the user name', filter: 'all' as const, search: '  BOB ', want: [2] },
    { name: 'search across name and text', filter: 'chat' as const, search: 'ann bye', want: [5] },
    { name: 'search in text', filter: 'problems' as const, search: 'plugin', want: [4] },
    { name: 'nothing matches', filter: 'all' as const, search: 'zzz', want: [] },
  ])('$name', ({ filter, search, want }) => {
    expect(ids(filterLines(lines, filter, search))).toEqual(want);
  });
});

describe('what the log draws of a line', () => {
  const mixed = 'é€😀'.repeat(5000);
  const kana = 'a\u3042'.repeat(5000);
  it.each([
    { name: 'letters', line: { text: 'x'.repeat(65_536) }, want: { text: 'x'.repeat(65_536), cut: false } },
    { name: 'a mix of scripts and emoji', line: { text: mixed }, want: { text: drawnPart(mixed), cut: true } },
    { name: 'a chat line of letters', line: { user: 'Ann', text: 'hello' }, want: { user: 'Ann', text: 'hello', cut: false } },
    { name: 'a chat line of mixed words', line: { user: 'Ann', text: mixed }, want: { user: 'Ann', text: drawnPart(mixed, 399), cut: true } },
    // The name and the words share what one line may cost: a name that takes it all leaves no words.
    { name: 'a chat line whose name is a mix', line: { user: kana, text: 'hello' }, want: { user: drawnPart(kana), text: '', cut: true } },
  ])('$name', ({ line, want }) => {
    const drawn = drawnLine(line);
    expect(drawn).toEqual(want);
    expect(drawnLine(line)).toBe(drawn);
  });

  it('gives the whole line as one text', () => {
    expect(wholeLineText({ user: 'Ann', text: 'hi' })).toBe('Ann: hi');
    expect(wholeLineText({ text: 'hi' })).toBe('hi');
  });
});
