// Which console commands ask for confirmation, and the reason they give.
import { describe, expect, it } from 'vitest';
import { dangerReason } from './danger';

const QUIT = 'This shuts the server down. Players are kicked and it stays off until restarted.';

describe('dangerous commands', () => {
  it.each([
    { name: 'global. prefix', text: 'global.quit', want: QUIT },
    { name: 'capitals', text: '  QUIT ', want: QUIT },
    { name: 'server.stop with a message', text: 'server.stop "bye all"', want: QUIT },
    { name: 'a longer word', text: 'quitx', want: '' },
    { name: 'restart', text: 'restart 60', want: 'This restarts the server. Everyone gets disconnected.' },
    { name: 'kickall', text: 'kickall', want: 'This kicks every player on the server.' },
    { name: 'ban of a quoted two-word name', text: 'ban "Big Bob" griefing', want: 'This bans Big.' },
    { name: 'banid without anybody', text: 'banid', want: 'This bans a player.' },
    { name: 'ban of only quotes', text: 'ban ""', want: 'This bans a player.' },
    { name: 'ownerid', text: 'ownerid 7656119 "Bob"', want: 'This gives 7656119 admin rights on the server.' },
    { name: 'removemoderator', text: 'removemoderator "Ann"', want: 'This removes admin rights from Ann.' },
    { name: 'deleteby', text: 'entity.deleteby 7656119', want: 'This deletes everything a player owns: bases, deployables and storage.' },
    { name: 'reload of one plugin', text: 'oxide.reload Kits', want: '' },
    { name: 'reload of every plugin', text: 'o.reload *', want: 'This reloads every plugin at once, which can cause a lag spike.' },
    { name: 'unload of one plugin', text: 'carbon.unload  Kits ', want: "This unloads the Kits plugin until it's loaded again." },
    { name: 'unload without a name', text: 'c.unload', want: "This unloads the named plugin until it's loaded again." },
    { name: 'unload of every plugin', text: 'oxide.unload *', want: 'This unloads every plugin.' },
    { name: 'tab between word and rest', text: 'ban\tEve', want: 'This bans Eve.' },
    { name: 'ordinary command', text: 'status', want: '' },
    { name: 'empty text', text: '   ', want: '' },
  ])('$name', ({ text, want }) => {
    expect(dangerReason(text)).toBe(want);
  });
});
