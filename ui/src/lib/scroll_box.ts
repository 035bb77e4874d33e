// Showing an item inside one scroll box only, as scrollIntoView({ block: 'nearest' }) would, but
// without scrolling any box around it.

export interface BoxView {
  /** Top and bottom of the box's visible area, in viewport pixels. */
  top: number;
  bottom: number;
  scrollTop: number;
}

/**
 * The box's scrollTop that shows the item (viewport pixels, as getBoundingClientRect gives them):
 * unchanged when it is in view; else its nearer edge at the box's edge, `margin` inside it, and
 * its top when it is taller than the box. Never below 0.
 */
export function nearestScrollTop(box: BoxView, item: { top: number; bottom: number }, margin = 0): number {
  const room = box.bottom - box.top - 2 * margin;
  const above = item.top - (box.top + margin);
  const below = item.bottom - (box.bottom - margin);
  let shift = 0;
  if (above < 0 || item.bottom - item.top > room) shift = above;
  else if (below > 0) shift = below;
  return Math.max(0, box.scrollTop + shift);
}
