// Types of the bridge object that the desktop shell puts on the window before the page's script runs.

export {};

declare global {
  /** What an event handler of the bridge receives: the event's name and its parsed payload. */
  interface BrimvaleDesktopEvent {
    event: string;
    payload: unknown;
  }

  /** The desktop shell's IPC bridge; absent when the page runs in an ordinary browser. */
  interface BrimvaleDesktop {
    /** Runs a command of the program; resolves with its result, rejects with its English error sentence. */
    invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
    /** Subscribes to an event sent by the program; resolves with the function that unsubscribes. */
    listen(event: string, handler: (event: BrimvaleDesktopEvent) => void): Promise<() => void>;
    /** Opens an http(s) address in the system's browser. */
    openExternal(url: string): Promise<void>;
  }

  interface Window {
    brimvaleDesktop?: BrimvaleDesktop;
  }
}
