// Console commands that need a one-line confirmation before they are sent, and the reason shown.

interface DangerRule {
  names: readonly string[];
  reason: (rest: string) => string;
}

/** The first word of `rest` without one leading and one trailing double quote, else "a player". */
function who(rest: string): string {
  let word = rest.split(/\s+/)[0] ?? '';
  if (word.startsWith('"')) word = word.slice(1);
  if (word.endsWith('"')) word = word.slice(0, -1);
  return word === '' ? 'a player' : word;
}

const RULES: readonly DangerRule[] = [
  {
    names: ['quit', 'server.stop'],
    reason: () => 'This shuts the server down. Players are kicked and it stays off until restarted.',
  },
  { names: ['restart'], reason: () => 'This restarts the server. Everyone gets disconnected.' },
  { names: ['kickall'], reason: () => 'This kicks every player on the server.' },
  { names: ['ban', 'banid'], reason: (rest) => `This bans ${who(rest)}.` },
  { names: ['ownerid', 'moderatorid'], reason: (rest) => `This gives ${who(rest)} admin rights on the server.` },
  { names: ['removeowner', 'removemoderator'], reason: (rest) => `This removes admin rights from ${who(rest)}.` },
  {
    names: ['entity.deleteby', 'deleteby'],
    reason: () => 'This deletes everything a player owns: bases, deployables and storage.',
  },
  {
    names: ['oxide.unload', 'o.unload', 'c.unload', 'carbon.unload'],
    reason: (rest) =>
      rest === '*'
        ? 'This unloads every plugin.'
        : `This unloads the ${rest === '' ? 'named' : rest} plugin until it's loaded again.`,
  },
  {
    names: ['oxide.reload', 'o.reload', 'c.reload', 'carbon.reload'],
    reason: (rest) => (rest === '*' ? 'This reloads every plugin at once, which can cause a lag spike.' : ''),
  },
];

/** Why `text` needs a confirmation before it is sent; empty when it can go at once. */
export function dangerReason(text: string): string {
  const trimmed = text.trim();
  const match = /\s/.exec(trimmed);
  const head = match ? trimmed.slice(0, match.index) : trimmed;
  const rest = match ? trimmed.slice(match.index).trim() : '';
  let word = head.toLowerCase();
  if (word.startsWith('global.')) word = word.slice('global.'.length);
  const rule = RULES.find((r) => r.names.includes(word));
  return rule ? rule.reason(rest) : '';
}
