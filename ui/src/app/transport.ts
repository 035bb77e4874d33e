// The one way views talk to the program: command calls, event subscriptions and opening links.
import type { PageModifier } from '../lib/keyboard';
import type { HostMode } from '../platform';

/** What a subscriber receives for each event. */
export interface EventMessage {
  payload: unknown;
}

export type EventHandler = (message: EventMessage) => void;

export type CommandArgs = Record<string, unknown>;

export interface Transport {
  readonly mode: HostMode;
  /** Ctrl in desktop mode, Alt in browser mode. */
  readonly pageModifier: PageModifier;
  /** Runs a command: resolves with its JSON result, rejects with its error text. */
  call(command: string, args?: CommandArgs): Promise<unknown>;
  /** Subscribes to an event; resolves with the function that ends the subscription. */
  listen(event: string, handler: EventHandler): Promise<() => void>;
  /** Opens an http(s) link in the user's browser; other addresses and failures are ignored. */
  openExternal(url: string): Promise<void>;
}

/**
 * The saved server whose pushed events reach the window. Setting an equal id does nothing;
 * otherwise the new value is stored first and then `announce` runs, its failure ignored.
 */
export class WatchedServer {
  current: number | null = null;

  constructor(private readonly announce: (id: number | null) => Promise<void> | void) {}

  async set(id: number | null): Promise<void> {
    if (id === this.current) return;
    this.current = id;
    try {
      await this.announce(id);
    } catch {
      // Events of the old server may keep coming; nothing else depends on it.
    }
  }
}

/**
 * Runs a command with the watched-server rules: `profile_connect` with a numeric id watches that
 * server first; `rcon_disconnect` watches none once it has settled, either way.
 */
export async function callWatching(
  watched: WatchedServer,
  command: string,
  args: CommandArgs | undefined,
  send: (command: string, args: CommandArgs | undefined, server: number | null) => Promise<unknown>,
): Promise<unknown> {
  if (command === 'profile_connect' && typeof args?.id === 'number') await watched.set(args.id);
  try {
    return await send(command, args, watched.current);
  } finally {
    if (command === 'rcon_disconnect') await watched.set(null);
  }
}

/** Handlers of the events that arrive through the push channel ("rcon://…"). */
export class PushHub {
  private readonly handlers = new Map<string, Set<EventHandler>>();

  add(event: string, handler: EventHandler): () => void {
    let set = this.handlers.get(event);
    if (!set) this.handlers.set(event, (set = new Set()));
    set.add(handler);
    return () => void set.delete(handler);
  }

  /** Feeds one pushed text {"event", "payload"}; a text that does not parse, or has no handlers, is dropped. */
  dispatch(text: unknown): void {
    if (typeof text !== 'string') return;
    let message: unknown;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    if (typeof message !== 'object' || message === null) return;
    const { event, payload } = message as { event?: unknown; payload?: unknown };
    if (typeof event !== 'string') return;
    const set = this.handlers.get(event);
    if (!set) return;
    for (const handler of [...set]) {
      try {
        handler({ payload });
      } catch (error) {
        // One broken view must not starve the others; the error still reaches the error report.
        queueMicrotask(() => {
          throw error;
        });
      }
    }
  }
}
