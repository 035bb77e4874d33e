// Types of the bridge object that the desktop shell puts on the window before the page's script runs.

export {};

declare global {
  /** The desktop shell's IPC bridge; absent when the page runs in an ordinary browser. */
  interface BrimvaleDesktop {
    /** Runs a command of the program; resolves with its result, rejects with its English error sentence. */
    invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
    /** Subscribes to an event sent by the program; resolves with the function that unsubscribes. */
    listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
    /** Opens an http(s) address in the system's browser. */
    openExternal(url: string): Promise<void>;
  }

  interface Window {
    brimvaleDesktop?: BrimvaleDesktop;
  }
}
