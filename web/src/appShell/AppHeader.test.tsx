import { cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { AppHeader } from './AppHeader';
import { LoginScreen } from './LoginScreen';
import { markedTab, type ScreenId } from './shellState';
import { ThemeProvider } from './theme';

describe('AppHeader', () => {
  afterEach(cleanup);
  beforeEach(() => localStorage.clear());

  it.each<[ScreenId, string | null]>([
    ['login', null],
    ['home', 'home'],
    ['gallery', 'gallery'],
    ['case-detail', 'gallery'],
    ['revenue', 'revenue'],
    ['profile', 'profile'],
    ['devices', 'profile'],
    ['about', 'about'],
    ['help', 'help'],
  ])('marks the tab of %s: %s', (screenId, tab) => {
    expect(markedTab(screenId)).toBe(tab);
  });

  it('shows the six tabs in order, marks one, and reports every tab chosen', async () => {
    const chosen: string[] = [];
    render(<AppHeader active="gallery" onNavigate={(t) => chosen.push(t)} onLogout={() => chosen.push('logout')} />);
    const tabs = within(screen.getByRole('navigation')).getAllByRole('button');
    expect(tabs.map((t) => t.textContent)).toEqual(['Sync', 'Cases', 'Revenue', 'Profile', 'About', 'Help']);
    expect(screen.getByRole('button', { current: 'page' })).toHaveTextContent('Cases');
    await userEvent.click(screen.getByRole('button', { name: 'Cases' }));
    await userEvent.click(screen.getByRole('button', { name: 'Revenue' }));
    await userEvent.click(screen.getByRole('button', { name: 'Log out' }));
    expect(chosen).toEqual(['gallery', 'revenue', 'logout']);
  });

  it('switches the theme with its button and names the other theme', async () => {
    render(
      <ThemeProvider>
        <AppHeader active="home" onNavigate={() => {}} onLogout={() => {}} />
      </ThemeProvider>,
    );
    const button = screen.getByRole('button', { name: 'Switch to dark mode' });
    expect(button).toHaveTextContent('☽');
    expect(button).toHaveAttribute('title', 'Switch to dark mode');
    await userEvent.click(button);
    expect(screen.getByRole('button', { name: 'Switch to light mode' })).toHaveTextContent('☼');
    expect(localStorage.getItem('kavlor_theme')).toBe('dark');
  });

  it('shows a sign-out under way as a disabled busy button', () => {
    render(<AppHeader active="home" onNavigate={() => {}} onLogout={() => {}} loggingOut />);
    expect(screen.getByRole('button', { name: 'Logging out…' })).toBeDisabled();
    expect(screen.queryByRole('button', { name: 'Log out' })).toBeNull();
  });
});

describe('LoginScreen texts', () => {
  afterEach(cleanup);

  it('shows and hides the password and the reset notice', async () => {
    render(<LoginScreen onLogin={() => {}} auth={{ signInWithPassword: async () => ({}) } as never} />);
    const password = screen.getByPlaceholderText('Password');
    expect(password).toHaveAttribute('type', 'password');
    await userEvent.click(screen.getByRole('button', { name: 'Show password' }));
    expect(password).toHaveAttribute('type', 'text');
    await userEvent.click(screen.getByRole('button', { name: 'Hide password' }));
    expect(password).toHaveAttribute('type', 'password');

    await userEvent.click(screen.getByRole('button', { name: 'Forgot Password?' }));
    expect(screen.getByText(/To reset your password/)).toHaveTextContent(
      'To reset your password, please open the Kavlor mobile app and use the "Forgot Password" option there.',
    );
    expect(screen.getByText('Kavlor mobile app').tagName).toBe('STRONG');
    await userEvent.click(screen.getByRole('button', { name: 'Forgot Password?' }));
    expect(screen.queryByText(/To reset your password/)).toBeNull();
    expect(screen.getByRole('checkbox', { name: 'Remember password' })).not.toBeChecked();
  });

  it('labels the fields in words, beside their placeholders', () => {
    render(<LoginScreen onLogin={() => {}} auth={{ signInWithPassword: async () => ({}) } as never} />);
    expect(screen.getByRole('textbox', { name: 'Email' })).toHaveAttribute('placeholder', 'Email');
    expect(screen.getByLabelText('Password')).toHaveAttribute('placeholder', 'Password');
  });
});
