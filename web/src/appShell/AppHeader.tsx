import { headerTabs, type TabId } from './shellState';
import { useTheme } from './theme';

export interface AppHeaderProps {
  active: TabId | null;
  onNavigate: (tab: TabId) => void;
  onLogout: () => void;
  /** Sign-out is under way. */
  loggingOut?: boolean;
}

export function AppHeader({ active, onNavigate, onLogout, loggingOut = false }: AppHeaderProps) {
  const { isDark, toggleTheme } = useTheme();
  const themeSwitch = isDark ? 'Switch to light mode' : 'Switch to dark mode';
  return (
    <header className="app-header">
      <img className="header-logo" src="/Kavlor_logo.png" alt="Kavlor" />
      <nav className="header-tabs">
        {headerTabs.map((tab) => (
          <button
            key={tab.id}
            type="button"
            className={tab.id === active ? 'header-tab active' : 'header-tab'}
            aria-current={tab.id === active ? 'page' : undefined}
            onClick={() => onNavigate(tab.id)}
          >
            {tab.label}
          </button>
        ))}
      </nav>
      <button
        type="button"
        className="framed-button"
        title={themeSwitch}
        aria-label={themeSwitch}
        onClick={toggleTheme}
      >
        {isDark ? '☼' : '☽'}
      </button>
      <button type="button" className="framed-button" disabled={loggingOut} onClick={onLogout}>
        {loggingOut ? 'Logging out…' : 'Log out'}
      </button>
    </header>
  );
}
