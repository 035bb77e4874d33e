// The recorder card's lines and warnings, and the live figure of a saved server.
import { describe, expect, it } from 'vitest';
import { liveFigure, recorderSummary } from './recorder';
import type { RecorderEntry, RecorderStatus } from './types';

const entry = (id: number, more: Partial<RecorderEntry> = {}): RecorderEntry => ({
  id,
  recording: true,
  hasPassword: true,
  connected: true,
  players: 10,
  maxPlayers: 50,
  lastSample: null,
  error: null,
  ...more,
});

const status = (servers: RecorderEntry[]): RecorderStatus => ({ now: 100_000, startedAt: 100_000 - 90_000, hostName: 'DESK', servers });

describe('recorder card', () => {
  it('says nothing is recorded when no server records', () => {
    expect(recorderSummary(status([entry(1, { recording: false })]))).toEqual({
      lit: false,
      state: 'Nothing to record yet',
      detail: null,
      warning: null,
    });
  });

  it('counts connected recording servers and names the newest reading', () => {
    const s = recorderSummary(status([entry(1, { lastSample: 100_000 - 30 }), entry(2, { connected: false, lastSample: 100_000 - 600 })]));
    expect(s.lit).toBe(true);
    expect(s.state).toBe('Running on DESK');
    expect(s.detail).toBe('Logging 1 of 2 servers every minute. Up 1d 1h, last reading 30 s ago.');
  });

  it('uses the singular and ends with a full stop without readings', () => {
    expect(recorderSummary(status([entry(1)])).detail).toBe('Logging 1 of 1 server every minute. Up 1d 1h.');
  });

  it.each([
    {
      name: 'refused password first',
      servers: [entry(1, { connected: false, error: 'down' }), entry(2, { connected: false, error: 'Check the RCON password.' })],
      want: 'A server refused its saved RCON password, so it is paused to avoid getting banned. Edit it and enter the password again.',
    },
    {
      name: 'missing password',
      servers: [entry(1, { connected: false, error: 'down' }), entry(2, { connected: false, hasPassword: false })],
      want: 'A server has no saved password, so it can\'t be recorded. Edit it and tick "Remember password".',
    },
    {
      name: 'unreachable',
      servers: [entry(1, { connected: false, error: 'timed out' })],
      want: "Can't reach a server right now. It keeps trying and picks up when the server is back.",
    },
    { name: 'errors of unrecorded servers do not count', servers: [entry(1, { recording: false, connected: false, error: 'x' })], want: null },
  ])('warning: $name', ({ servers, want }) => {
    expect(recorderSummary(status(servers)).warning).toBe(want);
  });
});

describe('live figure', () => {
  it.each([
    { name: 'players of max', e: entry(1), want: { text: '10 of 50', title: 'Players online now', kind: 'players' } },
    { name: 'players without max', e: entry(1, { maxPlayers: null }), want: { text: '10', title: 'Players online now', kind: 'players' } },
    { name: 'recorded but offline', e: entry(1, { connected: false, players: null, error: 'refused' }), want: { text: 'offline', title: 'refused', kind: 'offline' } },
    { name: 'offline, never connected', e: entry(1, { connected: false, players: null }), want: { text: 'offline', title: 'Not connected yet', kind: 'offline' } },
    { name: 'not recorded', e: entry(1, { recording: false, connected: false }), want: { text: 'paused', title: 'Not being recorded', kind: 'paused' } },
  ])('$name', ({ e, want }) => {
    expect(liveFigure(status([e]), 1)).toEqual(want);
  });

  it('shows nothing for a server the recorder does not list', () => {
    expect(liveFigure(status([entry(1)]), 2)).toBeNull();
    expect(liveFigure(null, 1)).toBeNull();
  });
});
