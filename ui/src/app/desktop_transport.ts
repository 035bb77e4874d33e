// Transport in desktop mode: the shell's bridge, with routed commands carried by `api_invoke`.
import { isWebUrl } from '../lib/url';
import { callWatching, PushHub, WatchedServer, type CommandArgs, type Transport } from './transport';

/** Commands the program serves itself; every other name is a routed command. */
const LOCAL_COMMANDS = new Set([
  'desktop_settings',
  'desktop_status',
  'desktop_hide',
  'desktop_quit',
  'diagnostics_report',
  'diagnostics_open_folder',
  'diagnostics_log_error',
  'app_update_check',
  'app_update_install',
]);

/** The shell event that carries every pushed server event as one JSON text. */
export const PUSH_EVENT = 'brimvale://push';

export function createDesktopTransport(bridge: BrimvaleDesktop): Transport {
  const hub = new PushHub();
  const watched = new WatchedServer(async (id) => {
    await bridge.invoke('watch_server', { id });
  });
  bridge.listen(PUSH_EVENT, (event) => hub.dispatch(event.payload)).catch(() => undefined);

  const send = (command: string, args: CommandArgs | undefined, server: number | null) =>
    LOCAL_COMMANDS.has(command)
      ? bridge.invoke(command, args)
      : bridge.invoke('api_invoke', { cmd: command, args: args ?? {}, server });

  return {
    mode: 'desktop',
    pageModifier: 'Ctrl',
    call: (command, args) => callWatching(watched, command, args, send),
    listen(event, handler) {
      if (event.startsWith('rcon://')) return Promise.resolve(hub.add(event, handler));
      return bridge.listen(event, (e) => handler({ payload: e.payload }));
    },
    async openExternal(url) {
      if (!isWebUrl(url)) return;
      try {
        await bridge.openExternal(url);
      } catch {
        // The shell's allow list decides; a refusal is not the user's problem here.
      }
    },
  };
}
