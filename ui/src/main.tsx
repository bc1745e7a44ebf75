import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './index.css';
import { adoptTokenFromUrl } from './lib/ipc';
import { App } from './shell/App';
import { normalizeStartPath } from './shell/startPath';
import { scheduleLoadingScreenRemoval } from './theme/loadingScreen';

normalizeStartPath();
adoptTokenFromUrl();
scheduleLoadingScreenRemoval();

const root = document.getElementById('root');
if (!root) throw new Error('Root element not found');

createRoot(root).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
