// The eight pages of the navigation rail, in rail order, with their shortcut digits.

export type PageId = 'stats' | 'console' | 'players' | 'give' | 'history' | 'plugins' | 'tasks' | 'settings';

export interface PageInfo {
  id: PageId;
  label: string;
  digit: number;
}

export const PAGES: readonly PageInfo[] = [
  { id: 'stats', label: 'Server stats', digit: 1 },
  { id: 'console', label: 'Console', digit: 2 },
  { id: 'players', label: 'Players', digit: 3 },
  { id: 'give', label: 'Give items', digit: 4 },
  { id: 'history', label: 'Player history, all servers', digit: 5 },
  { id: 'plugins', label: 'Plugins', digit: 6 },
  { id: 'tasks', label: 'Scheduled tasks', digit: 7 },
  { id: 'settings', label: 'Settings', digit: 8 },
];

export function pageInfo(id: PageId): PageInfo {
  return PAGES.find((p) => p.id === id) ?? PAGES[0]!;
}

/** The page labels cut at their first comma, in rail order ("… Give items, Player history, …"). */
export function pageNamesText(): string {
  return PAGES.map((p) => p.label.split(',')[0]!).join(', ');
}
