// Transport in browser mode: HTTP calls to a separate server program, pushed events over a WebSocket.
import { isWebUrl } from '../lib/url';
import { EventsSocket, type SocketLike } from './events_socket';
import { callWatching, PushHub, WatchedServer, type CommandArgs, type Transport } from './transport';

export const UNREACHABLE = "Can't reach Brimvale. Check that it is still running and that you're online.";
export const SIGNED_OUT_EVENT = 'brimvale:signed-out';

/** What the sign-in gate learns from "api/session". */
export interface SessionState {
  /** The signed-in user's name, or null when nobody is signed in. */
  user: string | null;
  /** No account exists yet: the first user must be set up with the set-up code. */
  needsSetup: boolean;
}

export interface BrowserTransport extends Transport {
  session(): Promise<SessionState>;
  login(username: string, password: string, remember: boolean): Promise<void>;
  setup(username: string, password: string, code: string): Promise<void>;
  logout(): Promise<void>;
}

type FetchLike = (url: string, init: { method: string; headers: Record<string, string>; body?: string; credentials: 'same-origin' }) => Promise<{
  status: number;
  ok: boolean;
  json(): Promise<unknown>;
}>;

export interface BrowserDeps {
  fetch: FetchLike;
  openSocket(url: string): SocketLike;
  /** The page's own address; every path is relative to it. */
  pageUrl(): string;
  /** Raised on every 401 answer. */
  signedOut(): void;
  openWindow(url: string): void;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null;

export function createBrowserTransport(deps: BrowserDeps): BrowserTransport {
  const hub = new PushHub();
  const resolve = (path: string) => new URL(path, deps.pageUrl()).toString();
  const socket = new EventsSocket({
    connect: (url) => deps.openSocket(url),
    url: (server) => {
      const url = new URL(`api/events?server=${server}`, deps.pageUrl());
      url.protocol = url.protocol === 'https:' ? 'wss:' : 'ws:';
      return url.toString();
    },
    onText: (text) => hub.dispatch(text),
    setTimeout: deps.setTimeout,
    clearTimeout: deps.clearTimeout,
  });
  const watched = new WatchedServer((id) => socket.setServer(id));

  async function request(method: 'GET' | 'POST', path: string, body?: unknown): Promise<unknown> {
    const headers: Record<string, string> = { 'content-type': 'application/json', 'x-brimvale': '1' };
    if (watched.current !== null) headers['x-brimvale-server'] = String(watched.current);
    let res: Awaited<ReturnType<FetchLike>>;
    try {
      res = await deps.fetch(resolve(path), {
        method,
        headers,
        ...(method === 'POST' ? { body: JSON.stringify(body ?? {}) } : {}),
        credentials: 'same-origin',
      });
    } catch {
      throw UNREACHABLE;
    }
    if (res.status === 401) deps.signedOut();
    let data: unknown = null;
    try {
      data = await res.json();
    } catch {
      data = null;
    }
    if (isObject(data) && typeof data.error === 'string') throw data.error;
    if (!res.ok) throw `Brimvale answered with an error (${res.status}).`;
    return isObject(data) && 'ok' in data ? (data.ok ?? null) : null;
  }

  const send = (command: string, args: CommandArgs | undefined) =>
    request('POST', `api/invoke/${encodeURIComponent(command)}`, args ?? {});

  return {
    mode: 'browser',
    pageModifier: 'Alt',
    call: (command, args) => callWatching(watched, command, args, send),
    listen(event, handler) {
      // Only server events exist here; the desktop shell's own events never arrive.
      return Promise.resolve(event.startsWith('rcon://') ? hub.add(event, handler) : () => undefined);
    },
    async openExternal(url) {
      if (isWebUrl(url)) deps.openWindow(url);
    },
    async session() {
      const state = await request('GET', 'api/session');
      const s = isObject(state) ? state : {};
      return { user: typeof s.user === 'string' && s.user !== '' ? s.user : null, needsSetup: s.needsSetup === true };
    },
    async login(username, password, remember) {
      await request('POST', 'api/login', { username, password, remember });
    },
    async setup(username, password, code) {
      await request('POST', 'api/setup', { username, password, code });
    },
    async logout() {
      await watched.set(null);
      await request('POST', 'api/logout', {});
    },
  };
}

/** The browser transport on the real window. */
export function createWindowBrowserTransport(win: Window): BrowserTransport {
  return createBrowserTransport({
    fetch: (url, init) => win.fetch(url, init),
    openSocket: (url) => new WebSocket(url) as unknown as SocketLike,
    pageUrl: () => win.location.href,
    signedOut: () => win.dispatchEvent(new Event(SIGNED_OUT_EVENT)),
    openWindow: (url) => void win.open(url, '_blank', 'noopener,noreferrer'),
    setTimeout: (fn, ms) => win.setTimeout(fn, ms),
    clearTimeout: (h) => win.clearTimeout(h as number),
  });
}
