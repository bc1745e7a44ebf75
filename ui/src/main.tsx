import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './index.css';
import { adoptTokenFromUrl } from './lib/ipc';
import { loadAiApiKeys } from './stores/configStore';
import { App } from './shell/App';
import { createQueryClient } from './shell/queryClient';
import { preloadPage } from './shell/routes';
import { normalizeStartPath } from './shell/startPath';
import { scheduleLoadingScreenRemoval } from './theme/loadingScreen';
import { useUpdateStore } from './stores/updateStore';

normalizeStartPath();
adoptTokenFromUrl();
scheduleLoadingScreenRemoval();
preloadPage(window.location.pathname);

const root = document.getElementById('root');
if (!root) throw new Error('Root element not found');

void loadAiApiKeys();
void useUpdateStore.getState().loadVersion();

createRoot(root).render(
  <StrictMode>
    <App queryClient={createQueryClient()} />
  </StrictMode>,
);
