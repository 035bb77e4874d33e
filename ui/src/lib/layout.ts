// Sizes of the layout: the server sidebar's width and the narrow-screen breakpoint.

export const SIDEBAR_DEFAULT = 260;
export const SIDEBAR_MIN = 220;
export const SIDEBAR_MAX = 520;
export const SIDEBAR_KEY_STEP = 20;
export const NARROW_QUERY = '(max-width: 820px)';

/** A width rounded and clamped to the allowed range. */
export function clampSidebarWidth(width: number): number {
  if (!Number.isFinite(width)) return SIDEBAR_DEFAULT;
  return Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, Math.round(width)));
}

/** The width from its stored text: nothing, 0 or a text that is not a number gives the default. */
export function storedSidebarWidth(stored: string | null): number {
  const value = stored === null || stored.trim() === '' ? NaN : Number(stored);
  if (!Number.isFinite(value) || value === 0) return SIDEBAR_DEFAULT;
  return clampSidebarWidth(value);
}
