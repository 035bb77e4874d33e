// The sidebar's edge: drag to resize, double-click to reset, arrow keys in steps of 20 px.
import { useRef, type KeyboardEvent, type PointerEvent } from 'react';
import { SIDEBAR_DEFAULT, SIDEBAR_KEY_STEP } from '../lib/layout';

interface Props {
  width: number;
  onWidth(width: number): void;
  onDragging(dragging: boolean): void;
}

export function ResizeHandle({ width, onWidth, onDragging }: Props) {
  const drag = useRef<{ x: number; width: number; pointer: number } | null>(null);

  const down = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.currentTarget.setPointerCapture(e.pointerId);
    drag.current = { x: e.clientX, width, pointer: e.pointerId };
    onDragging(true);
  };
  const move = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (d && d.pointer === e.pointerId) onWidth(d.width + (e.clientX - d.x));
  };
  const up = (e: PointerEvent<HTMLDivElement>) => {
    if (!drag.current || drag.current.pointer !== e.pointerId) return;
    drag.current = null;
    if (e.currentTarget.hasPointerCapture(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
    onDragging(false);
  };
  const key = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
      e.preventDefault();
      onWidth(width + (e.key === 'ArrowRight' ? SIDEBAR_KEY_STEP : -SIDEBAR_KEY_STEP));
    }
  };

  return (
    <div
      className="resize-handle"
      role="separator"
      aria-orientation="vertical"
      aria-label="Resize server list"
      aria-valuenow={width}
      title="Drag to resize. Double-click to reset."
      tabIndex={0}
      data-testid="sidebar-resize"
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={up}
      onPointerCancel={up}
      onLostPointerCapture={up}
      onDoubleClick={() => onWidth(SIDEBAR_DEFAULT)}
      onKeyDown={key}
    />
  );
}
