// Entry of the script bundle: decides the host mode once, starts error reporting in desktop mode and
// renders the interface into #root (browser mode behind the sign-in gate).
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './app/app';
import { createWindowBrowserTransport } from './app/browser_transport';
import { createDesktopTransport } from './app/desktop_transport';
import { installErrorReporting, logErrorVia } from './app/error_reporting';
import { SignInGate } from './app/sign_in';
import { detectHostMode } from './platform';
import './styles/index.css';

const mode = detectHostMode(window);

const container = document.getElementById('root');
if (!container) throw new Error('The page has no #root element');

let ui;
if (mode === 'desktop' && window.brimvaleDesktop) {
  const transport = createDesktopTransport(window.brimvaleDesktop);
  installErrorReporting(window, logErrorVia((command, args) => transport.call(command, args)));
  ui = <App transport={transport} />;
} else {
  ui = <SignInGate transport={createWindowBrowserTransport(window)} />;
}

createRoot(container).render(<StrictMode>{ui}</StrictMode>);
