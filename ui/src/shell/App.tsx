import { BrowserRouter, Route, Routes } from 'react-router';
import { invoke } from '../lib/ipc';
import { ThemeProvider } from '../theme/theme';
import { PlaceholderView } from '../views/PlaceholderView';
import { Layout } from './Layout';
import { StartupGate } from './StartupGate';

const firstCommand = () => invoke('load_config_command');

export function App() {
  return (
    <ThemeProvider>
      <StartupGate start={firstCommand}>
        {(first) => (
          <BrowserRouter>
            <Layout>
              <Routes>
                <Route path="/" element={<PlaceholderView first={first} />} />
              </Routes>
            </Layout>
          </BrowserRouter>
        )}
      </StartupGate>
    </ThemeProvider>
  );
}
