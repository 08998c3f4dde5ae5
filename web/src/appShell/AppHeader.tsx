import { headerTabs, type TabId } from './shellState';
import { useTheme } from './theme';

export interface AppHeaderProps {
  active: TabId | null;
  onNavigate: (tab: TabId) => void;
  onLogout: () => void;
}

export function AppHeader({ active, onNavigate, onLogout }: AppHeaderProps) {
  const { isDark, toggleTheme } = useTheme();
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
        title={isDark ? 'Switch to light mode' : 'Switch to dark mode'}
        onClick={toggleTheme}
      >
        {isDark ? '☼' : '☽'}
      </button>
      <button type="button" className="framed-button" onClick={onLogout}>
        Log out
      </button>
    </header>
  );
}
