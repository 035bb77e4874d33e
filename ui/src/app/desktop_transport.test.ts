// Desktop mode against a fake bridge: local and routed commands, the watched server, pushed events.
import { describe, expect, it } from 'vitest';
import { createDesktopTransport, PUSH_EVENT } from './desktop_transport';

function fakeBridge(fail: Record<string, string> = {}) {
  const calls: [string, unknown][] = [];
  const listeners = new Map<string, (e: BrimvaleDesktopEvent) => void>();
  const opened: string[] = [];
  const bridge: BrimvaleDesktop = {
    invoke: async (command, args) => {
      calls.push([command, args]);
      const name = command === 'api_invoke' ? String((args as { cmd: string }).cmd) : command;
      if (fail[name]) throw fail[name];
      return null;
    },
    listen: async (event, handler) => {
      listeners.set(event, handler);
      return () => listeners.delete(event);
    },
    openExternal: async (url) => void opened.push(url),
  };
  const push = (text: string) => listeners.get(PUSH_EVENT)?.({ event: PUSH_EVENT, payload: text });
  return { bridge, calls, listeners, opened, push };
}

describe('desktop transport', () => {
  it('invokes local commands by name and routes the rest through api_invoke', async () => {
    const { bridge, calls } = fakeBridge();
    const t = createDesktopTransport(bridge);
    await t.call('diagnostics_log_error', { message: 'x' });
    await t.call('profiles_list');
    await t.call('rcon_command', { command: 'status' });
    expect(calls).toEqual([
      ['diagnostics_log_error', { message: 'x' }],
      ['api_invoke', { cmd: 'profiles_list', args: {}, server: null }],
      ['api_invoke', { cmd: 'rcon_command', args: { command: 'status' }, server: null }],
    ]);
  });

  it('watches the server before connecting and stops watching after a disconnect, even a failed one', async () => {
    const { bridge, calls } = fakeBridge({ rcon_disconnect: 'Could not access saved servers: locked' });
    const t = createDesktopTransport(bridge);
    await t.call('profile_connect', { id: 9, password: null });
    await t.call('profile_connect', { id: 9, password: null });
    await t.call('server_info');
    await expect(t.call('rcon_disconnect')).rejects.toBe('Could not access saved servers: locked');
    await t.call('server_info');
    expect(calls).toEqual([
      ['watch_server', { id: 9 }],
      ['api_invoke', { cmd: 'profile_connect', args: { id: 9, password: null }, server: 9 }],
      ['api_invoke', { cmd: 'profile_connect', args: { id: 9, password: null }, server: 9 }],
      ['api_invoke', { cmd: 'server_info', args: {}, server: 9 }],
      ['api_invoke', { cmd: 'rcon_disconnect', args: {}, server: 9 }],
      ['watch_server', { id: null }],
      ['api_invoke', { cmd: 'server_info', args: {}, server: null }],
    ]);
  });

  it('goes on when watch_server fails', async () => {
    const { bridge } = fakeBridge({ watch_server: 'invalid args' });
    const t = createDesktopTransport(bridge);
    await expect(t.call('profile_connect', { id: 2 })).resolves.toBeNull();
  });

  it('hands pushed events to their subscribers and drops the rest', async () => {
    const { bridge, push } = fakeBridge();
    const t = createDesktopTransport(bridge);
    const got: unknown[] = [];
    const stop = await t.listen('rcon://status', (m) => got.push(m.payload));
    push('{"event":"rcon://status","payload":{"state":"disconnected","reason":"Connection lost."}}');
    push('{"event":"rcon://message","payload":{}}');
    push('{broken');
    stop();
    push('{"event":"rcon://status","payload":{"state":"disconnected","reason":"again"}}');
    expect(got).toEqual([{ state: 'disconnected', reason: 'Connection lost.' }]);
  });

  it('subscribes other events at the shell and passes their payload on', async () => {
    const { bridge, listeners } = fakeBridge();
    const t = createDesktopTransport(bridge);
    const got: unknown[] = [];
    await t.listen('window://visibility', (m) => got.push(m.payload));
    listeners.get('window://visibility')?.({ event: 'window://visibility', payload: false });
    expect(got).toEqual([false]);
  });

  it('opens only http and https links', async () => {
    const { bridge, opened } = fakeBridge();
    const t = createDesktopTransport(bridge);
    await t.openExternal('https://tolvanex.dev/');
    await t.openExternal('file:///etc/passwd');
    expect(opened).toEqual(['https://tolvanex.dev/']);
  });
});
