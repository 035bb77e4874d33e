// Entry of the script bundle: decides the host mode once and renders the interface into #root.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { detectHostMode } from './platform';
import { Splash } from './splash';
import './styles.css';

const mode = detectHostMode(window);

const container = document.getElementById('root');
if (!container) throw new Error('The page has no #root element');

createRoot(container).render(
  <StrictMode>
    <Splash mode={mode} />
  </StrictMode>,
);
