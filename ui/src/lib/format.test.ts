// Framework labels, times, durations and error-report texts.
import { describe, expect, it } from 'vitest';
import {
  ageText,
  clockTime,
  frameworkLabel,
  parseFramework,
  rejectionReport,
  scriptErrorReport,
  uptimeText,
} from './format';

describe('framework label', () => {
  it.each([
    { name: 'vanilla', value: { kind: 'vanilla' }, want: 'Vanilla' },
    { name: 'oxide with version', value: { kind: 'oxide', version: '2.0.6' }, want: 'Oxide 2.0.6' },
    { name: 'carbon without version', value: { kind: 'carbon' }, want: 'Carbon' },
    { name: 'unknown kind', value: { kind: 'uMod' }, want: '' },
    { name: 'nothing', value: null, want: '' },
  ])('$name', ({ value, want }) => {
    expect(frameworkLabel(parseFramework(value))).toBe(want);
  });
});

describe('times and durations', () => {
  it('shows local clock time with two digits each', () => {
    const t = new Date(2025, 0, 2, 3, 4, 5).getTime();
    expect(clockTime(t)).toBe('03:04:05');
  });

  it.each([
    { s: 59, want: '0m' },
    { s: 61 * 60, want: '1h 1m' },
    { s: 86_400 + 3 * 3600 + 59, want: '1d 3h' },
    { s: -5, want: '0m' },
  ])('uptime of $s s is $want', ({ s, want }) => {
    expect(uptimeText(s)).toBe(want);
  });

  it.each([
    { s: 0, want: '0 s' },
    { s: 89, want: '89 s' },
    { s: 90, want: '2 min' },
    { s: 150, want: '3 min' },
    { s: -4, want: '0 s' },
  ])('age of $s s is $want', ({ s, want }) => {
    expect(ageText(s)).toBe(want);
  });
});

describe('error reports', () => {
  it('names the file by its last path segment and line', () => {
    expect(scriptErrorReport('x is not defined', 'brimvale://app/assets/index-abcd1234.js', 12)).toBe(
      'x is not defined (index-abcd1234.js:12)',
    );
    expect(scriptErrorReport('Script error.', '', 0)).toBe('Script error.');
  });

  it('describes unhandled rejections of errors and of other values', () => {
    expect(rejectionReport(new TypeError('boom'))).toBe('Unhandled: boom');
    expect(rejectionReport('Not connected to the server.')).toBe('Unhandled: Not connected to the server.');
    expect(rejectionReport(undefined)).toBe('Unhandled: undefined');
  });
});
