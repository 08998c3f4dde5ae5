import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppRoot, ThemeProvider, applyStartupSessionRule } from './appShell';
import { getBackend } from './backend';
import './styles.css';

// Before the backend client exists: it reads (and may refresh) its stored session as soon as it is created.
applyStartupSessionRule(window.localStorage);
const backend = getBackend();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <ThemeProvider>
      <AppRoot backend={backend} />
    </ThemeProvider>
  </StrictMode>,
);
