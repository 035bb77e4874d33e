// Browser mode: the WebSocket that carries the watched server's pushed events, reopened with back-off.

export const FIRST_REOPEN_MS = 1000;
export const MAX_REOPEN_MS = 15_000;

/** The part of a WebSocket the events socket uses (tests hand in fakes). */
export interface SocketLike {
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  close(): void;
}

export interface EventsSocketDeps {
  connect(url: string): SocketLike;
  /** The socket address for a server id. */
  url(server: number): string;
  onText(text: unknown): void;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

/**
 * One socket for the watched server. A close reopens it after a wait that starts at 1 s and
 * doubles up to 15 s; an open resets the wait to 1 s.
 */
export class EventsSocket {
  private server: number | null = null;
  private socket: SocketLike | null = null;
  private reopenTimer: unknown = null;
  private wait = FIRST_REOPEN_MS;

  constructor(private readonly deps: EventsSocketDeps) {}

  /** Follows another server (or none): the old socket is closed and a new one opened at once. */
  setServer(server: number | null): void {
    if (server === this.server) return;
    this.server = server;
    this.wait = FIRST_REOPEN_MS;
    this.shut();
    if (server !== null) this.open(server);
  }

  private open(server: number): void {
    let socket: SocketLike;
    try {
      socket = this.deps.connect(this.deps.url(server));
    } catch {
      this.scheduleReopen(server);
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      if (this.socket === socket) this.wait = FIRST_REOPEN_MS;
    };
    socket.onmessage = (ev) => {
      if (this.socket === socket) this.deps.onText(ev.data);
    };
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.scheduleReopen(server);
    };
    socket.onerror = () => undefined;
  }

  private scheduleReopen(server: number): void {
    if (this.server !== server) return;
    const wait = this.wait;
    this.wait = Math.min(this.wait * 2, MAX_REOPEN_MS);
    this.reopenTimer = this.deps.setTimeout(() => {
      this.reopenTimer = null;
      if (this.server === server && this.socket === null) this.open(server);
    }, wait);
  }

  private shut(): void {
    if (this.reopenTimer !== null) this.deps.clearTimeout(this.reopenTimer);
    this.reopenTimer = null;
    const socket = this.socket;
    this.socket = null;
    if (socket) {
      socket.onopen = socket.onmessage = socket.onclose = socket.onerror = null;
      try {
        socket.close();
      } catch {
        // Already closed.
      }
    }
  }
}
