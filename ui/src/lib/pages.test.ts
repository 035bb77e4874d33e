// The page list as the shortcut help shows it.
import { expect, it } from 'vitest';
import { pageNamesText } from './pages';

it('lists the pages cut at their first comma', () => {
  expect(pageNamesText()).toBe('Server stats, Console, Players, Give items, Player history, Plugins, Scheduled tasks, Settings');
});
