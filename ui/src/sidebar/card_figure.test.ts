// The figure on a saved server's card: the recorder's, except for the server the window watches.
import { describe, expect, it } from 'vitest';
import type { RecorderEntry, RecorderStatus, ServerInfo } from '../lib/types';
import { cardFigure, type WatchedServer } from './card_figure';

const entry = (more: Partial<RecorderEntry> = {}): RecorderEntry => ({
  id: 1,
  recording: true,
  hasPassword: true,
  connected: false,
  players: null,
  maxPlayers: null,
  lastSample: null,
  error: null,
  ...more,
});
const status = (e: RecorderEntry): RecorderStatus => ({ now: 0, startedAt: 0, hostName: 'PC', servers: [e] });
const watched = (conn: WatchedServer['conn'], info: ServerInfo | null = null, error: string | null = null, id = 1): WatchedServer => ({
  id,
  conn,
  info,
  error,
});

const players = (text: string) => ({ text, title: 'Players online now', kind: 'players' });
const offline = (title: string) => ({ text: 'offline', title, kind: 'offline' });
const paused = { text: 'paused', title: 'Not being recorded', kind: 'paused' };

describe('card figure', () => {
  it.each([
    // The recorder last saw the server before the window connected it (its status comes every 15 s).
    { name: 'just connected, no figures yet', e: entry(), w: watched('connected'), want: null },
    { name: 'just connected, figures in', e: entry(), w: watched('connected', { players: 7, maxPlayers: 50 }), want: players('7 of 50') },
    { name: 'connected, slots unknown', e: entry(), w: watched('connected', { players: 0 }), want: players('0') },
    {
      name: "connected: the window's figures are the newer",
      e: entry({ connected: true, players: 3, maxPlayers: 50 }),
      w: watched('connected', { players: 4, maxPlayers: 50 }),
      want: players('4 of 50'),
    },
    {
      name: "connected: the recorder's count until the window's own",
      e: entry({ connected: true, players: 3, maxPlayers: 50 }),
      w: watched('connected', { hostname: 'x' }),
      want: players('3 of 50'),
    },
    { name: 'connected, not recorded', e: entry({ recording: false }), w: watched('connected', { players: 2 }), want: players('2') },
    // The recorder still says connected after the window lost the connection.
    {
      name: 'dropped, recorded',
      e: entry({ connected: true, players: 3, maxPlayers: 50 }),
      w: watched('reconnecting', null, 'Connection lost.'),
      want: offline('Connection lost.'),
    },
    { name: 'dropped, no error text', e: entry({ connected: true, players: 3 }), w: watched('reconnecting'), want: offline('Not connected yet') },
    { name: 'dropped, not recorded', e: entry({ recording: false, connected: true, players: 3 }), w: watched('reconnecting'), want: paused },
    { name: 'dropped, the recorder agrees', e: entry({ error: 'refused' }), w: watched('reconnecting', null, 'Connection lost.'), want: offline('refused') },
    { name: 'connecting: as the recorder says', e: entry({ connected: true, players: 3 }), w: watched('connecting'), want: players('3') },
    { name: 'another server is watched', e: entry(), w: watched('connected', { players: 7 }, null, 2), want: offline('Not connected yet') },
    { name: 'nothing watched', e: entry({ connected: true, players: 3 }), w: null, want: players('3') },
  ])('$name', ({ e, w, want }) => {
    expect(cardFigure(status(e), 1, w)).toEqual(want);
  });

  it('shows nothing for a server the recorder does not list', () => {
    expect(cardFigure(null, 1, watched('connected', { players: 7 }))).toBeNull();
    expect(cardFigure(status(entry({ id: 2 })), 1, watched('connected', { players: 7 }))).toBeNull();
  });
});
