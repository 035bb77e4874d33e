// Start-up placeholder: the logo and the product name, until the application shell takes over.
import logoUrl from './assets/logo.png';
import type { HostMode } from './platform';

export function Splash({ mode }: { mode: HostMode }) {
  return (
    <main className="splash" data-host={mode}>
      <img className="splash-logo" src={logoUrl} width={128} height={128} alt="" />
      <h1 className="splash-name">Brimvale</h1>
    </main>
  );
}
