// An outside text (a server's name, a player's, a plugin's, a reply quoted in a result) as the page
// draws it: whole, unless drawing all of it would hold the page up (see lib/drawn_text); then its
// start and " …". The whole text stays where the view keeps it (a title, the record itself).
import { memo } from 'react';
import { drawnText } from '../lib/drawn_text';

/** Draws `text`, or its start and " …" where the whole would cost the page too much to lay out. */
export const Drawn = memo(function Drawn({ text }: { text: string }) {
  return <>{drawnText(text)}</>;
});
