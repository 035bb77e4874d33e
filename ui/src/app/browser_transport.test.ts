// Browser mode against fakes: HTTP calls and their errors, the events socket with its back-off, sign-in.
import { describe, expect, it } from 'vitest';
import { manualTimers } from '../test/manual_timers';
import { createBrowserTransport, SIGNED_OUT_EVENT, UNREACHABLE, type BrowserDeps } from './browser_transport';
import type { SocketLike } from './events_socket';

interface Sent {
  url: string;
  method: string;
  headers: Record<string, string>;
  body?: string;
  credentials: string;
}

class FakeSocket implements SocketLike {
  onopen: SocketLike['onopen'] = null;
  onmessage: SocketLike['onmessage'] = null;
  onclose: SocketLike['onclose'] = null;
  onerror: SocketLike['onerror'] = null;
  closed = false;
  constructor(readonly url: string) {}
  close() {
    this.closed = true;
  }
  open() {
    this.onopen?.({});
  }
  drop() {
    this.onclose?.({});
  }
  push(text: string) {
    this.onmessage?.({ data: text });
  }
}

function setup(
  reply: (req: Sent) => { status: number; body?: unknown } | 'unreachable' = () => ({ status: 200, body: { ok: null } }),
  pageUrl = 'https://admin.example/brimvale/index.html',
) {
  const timers = manualTimers();
  const sent: Sent[] = [];
  const sockets: FakeSocket[] = [];
  const events: string[] = [];
  const opened: string[] = [];
  const deps: BrowserDeps = {
    fetch: async (url, init) => {
      const req = { url, ...init };
      sent.push(req);
      const r = reply(req);
      if (r === 'unreachable') throw new TypeError('Failed to fetch');
      return {
        status: r.status,
        ok: r.status >= 200 && r.status < 300,
        json: async () => {
          if (r.body === undefined) throw new SyntaxError('Unexpected end of JSON input');
          return r.body;
        },
      };
    },
    openSocket: (url) => {
      const s = new FakeSocket(url);
      sockets.push(s);
      return s;
    },
    pageUrl: () => pageUrl,
    signedOut: () => void events.push(SIGNED_OUT_EVENT),
    openWindow: (url) => void opened.push(url),
    setTimeout: timers.setTimeout,
    clearTimeout: timers.clearTimeout,
  };
  return { transport: createBrowserTransport(deps), sent, sockets, events, opened, timers };
}

describe('browser transport calls', () => {
  it('posts the arguments relative to the page and resolves with the ok field', async () => {
    const { transport, sent } = setup(() => ({ status: 200, body: { ok: [{ id: 1 }] } }));
    await expect(transport.call('profiles_list')).resolves.toEqual([{ id: 1 }]);
    await transport.call('rcon_command', { command: 'status' });
    expect(sent[0]).toEqual({
      url: 'https://admin.example/brimvale/api/invoke/profiles_list',
      method: 'POST',
      headers: { 'content-type': 'application/json', 'x-brimvale': '1' },
      body: '{}',
      credentials: 'same-origin',
    });
    expect(sent[1]?.body).toBe('{"command":"status"}');
  });

  it.each([
    { name: 'error text in the body', reply: { status: 400, body: { error: 'Host is required.' } }, want: 'Host is required.' },
    { name: 'error text with status 200', reply: { status: 200, body: { error: 'Not connected to the server.' } }, want: 'Not connected to the server.' },
    { name: 'status without a body', reply: { status: 502 }, want: 'Brimvale answered with an error (502).' },
    { name: 'status with an unrelated body', reply: { status: 500, body: { detail: 'x' } }, want: 'Brimvale answered with an error (500).' },
    { name: 'unreachable server', reply: 'unreachable' as const, want: UNREACHABLE },
  ])('rejects: $name', async ({ reply, want }) => {
    const { transport } = setup(() => reply);
    await expect(transport.call('profiles_list')).rejects.toBe(want);
  });

  it('raises the signed-out event on 401', async () => {
    const { transport, events } = setup(() => ({ status: 401, body: { error: 'Sign in first.' } }));
    await expect(transport.call('profiles_list')).rejects.toBe('Sign in first.');
    expect(events).toEqual([SIGNED_OUT_EVENT]);
  });

  it('names the watched server in a header from the connect until the disconnect', async () => {
    const { transport, sent } = setup();
    await transport.call('profile_connect', { id: 4, password: null });
    await transport.call('server_info');
    await transport.call('rcon_disconnect');
    await transport.call('profiles_list');
    expect(sent.map((r) => r.headers['x-brimvale-server'] ?? null)).toEqual(['4', '4', '4', null]);
  });

  it('opens only http and https links, in a new tab', async () => {
    const { transport, opened } = setup();
    await transport.openExternal('https://umod.org/plugins/kits');
    await transport.openExternal('javascript:alert(1)');
    expect(opened).toEqual(['https://umod.org/plugins/kits']);
  });
});

describe('browser events socket', () => {
  it('opens the socket for the watched server and feeds its texts to subscribers', async () => {
    const { transport, sockets } = setup();
    const got: unknown[] = [];
    await transport.listen('rcon://message', (m) => got.push(m.payload));
    await transport.call('profile_connect', { id: 3, password: null });
    expect(sockets.map((s) => s.url)).toEqual(['wss://admin.example/brimvale/api/events?server=3']);
    sockets[0]!.open();
    sockets[0]!.push('{"event":"rcon://message","payload":{"Message":"hi","Type":"Generic"}}');
    sockets[0]!.push('not json');
    sockets[0]!.push('{"event":"rcon://other","payload":1}');
    expect(got).toEqual([{ Message: 'hi', Type: 'Generic' }]);
  });

  it('reopens after 1, 2, 4, 8, 15, 15 s and starts again at 1 s after an open', async () => {
    const { transport, sockets, timers } = setup();
    await transport.call('profile_connect', { id: 3, password: null });
    const waits: number[] = [];
    for (let i = 0; i < 6; i++) {
      const count = sockets.length;
      sockets.at(-1)!.drop();
      let waited = 0;
      while (sockets.length === count) {
        timers.advance(500);
        waited += 500;
      }
      waits.push(waited / 1000);
    }
    expect(waits).toEqual([1, 2, 4, 8, 15, 15]);
    sockets.at(-1)!.open();
    const count = sockets.length;
    sockets.at(-1)!.drop();
    timers.advance(1000);
    expect(sockets.length).toBe(count + 1);
  });

  it('closes the socket when nothing is watched any more, and does not reopen it', async () => {
    const { transport, sockets, timers } = setup();
    await transport.call('profile_connect', { id: 3, password: null });
    sockets[0]!.drop();
    await transport.call('rcon_disconnect');
    timers.advance(60_000);
    expect(sockets).toHaveLength(1);
    await transport.call('profile_connect', { id: 5, password: null });
    expect(sockets[1]?.url).toMatch(/server=5$/);
    await transport.call('profile_connect', { id: 6, password: null });
    expect(sockets[1]?.closed).toBe(true);
    expect(sockets).toHaveLength(3);
  });

  it('uses ws for a page served over http', async () => {
    const { transport, sockets } = setup(undefined, 'http://10.0.0.2:8080/');
    await transport.call('profile_connect', { id: 1 });
    expect(sockets[0]?.url).toBe('ws://10.0.0.2:8080/api/events?server=1');
  });
});

describe('browser sign-in', () => {
  it('reads the session and posts the sign-in forms', async () => {
    const { transport, sent } = setup((req) =>
      req.url.endsWith('api/session') ? { status: 200, body: { ok: { user: 'ann', needsSetup: false } } } : { status: 200, body: { ok: null } },
    );
    await expect(transport.session()).resolves.toEqual({ user: 'ann', needsSetup: false });
    await transport.login('ann', 'pw', true);
    await transport.setup('ann', 'pw', '123456');
    await transport.logout();
    expect(sent.map((r) => [r.method, r.url.replace('https://admin.example/brimvale/', ''), r.body ?? null])).toEqual([
      ['GET', 'api/session', null],
      ['POST', 'api/login', '{"username":"ann","password":"pw","remember":true}'],
      ['POST', 'api/setup', '{"username":"ann","password":"pw","code":"123456"}'],
      ['POST', 'api/logout', '{}'],
    ]);
  });

  it('reports nobody signed in for an empty session', async () => {
    const { transport } = setup(() => ({ status: 200, body: { ok: {} } }));
    await expect(transport.session()).resolves.toEqual({ user: null, needsSetup: false });
  });
});
