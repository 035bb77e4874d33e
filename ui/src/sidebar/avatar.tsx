// A saved server's avatar: two letters on a rounded square in the server's colour (or the theme's).
import { initials, safeColor, textColorOn } from '../lib/color';

export function Avatar({ name, color, active = false, size = 36 }: { name: string; color: string | null; active?: boolean; size?: number }) {
  const background = safeColor(color);
  return (
    <span
      className={`avatar${active ? ' avatar-active' : ''}`}
      style={{
        width: size,
        height: size,
        ...(background ? { background, color: textColorOn(background) } : {}),
      }}
      aria-hidden="true"
    >
      {initials(name)}
    </span>
  );
}
