import { cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it } from 'vitest';
import { tabTo } from '../testing/keyboard';
import { AboutScreen } from './AboutScreen';
import { HelpScreen } from './HelpScreen';

const articleCard = () => screen.getByRole('article');

describe('HelpScreen', () => {
  afterEach(cleanup);

  it('lists the five articles in order and opens on the first', () => {
    render(<HelpScreen />);
    const list = screen.getByRole('navigation', { name: 'Help articles' });
    expect(
      within(list)
        .getAllByRole('button')
        .map((b) => b.textContent),
    ).toEqual(['Syncing your cases', 'Case gallery', 'Editing a case', 'Revenue page', 'Transferring your files']);
    expect(within(articleCard()).getByRole('heading', { level: 2 })).toHaveTextContent('Syncing your cases');
    expect(within(list).getByRole('button', { current: true })).toHaveTextContent('Syncing your cases');
  });

  it.each([
    ['Syncing your cases', ['What sync does', 'Sync and editing']],
    ['Case gallery', ['Browsing cases']],
    ['Editing a case', ['Editable fields', 'Photos and videos', 'Caution when editing across devices']],
    ['Revenue page', ['What is shown', 'Filtering']],
    [
      'Transferring your files',
      [
        'Choosing your backup folder',
        'Default location',
        'How to open the folder in Finder',
        'Copying to another Mac',
        'On Windows',
      ],
    ],
  ])('"%s" has its sections', async (title, sections) => {
    render(<HelpScreen />);
    await userEvent.click(screen.getByRole('button', { name: title }));
    const card = articleCard();
    expect(within(card).getByRole('heading', { level: 2 })).toHaveTextContent(title);
    expect(
      within(card)
        .getAllByRole('heading', { level: 3 })
        .map((h) => h.textContent),
    ).toEqual(sections);
    expect(card.querySelector('.help-article')).not.toBeNull();
  });

  it('gives the backup paths as preformatted text and the steps as numbered lists', async () => {
    render(<HelpScreen />);
    await userEvent.click(screen.getByRole('button', { name: 'Transferring your files' }));
    const pre = [...articleCard().querySelectorAll('pre')].map((p) => p.textContent);
    expect(pre).toEqual([
      '~/Library/Application Support/com.veltrin.kavlor-desktop/backup/',
      '%LOCALAPPDATA%\\com.veltrin.kavlor-desktop\\backup\\',
    ]);
    expect(articleCard().querySelectorAll('ol')).toHaveLength(2);
    expect(articleCard().querySelectorAll('ol > li')).toHaveLength(6);
  });

  it('lets the keyboard reach the article to scroll it, named by the open article’s title', async () => {
    render(<HelpScreen />);
    const reader = screen.getByRole('region', { name: 'Syncing your cases' });
    expect(reader).toContainElement(articleCard());
    await tabTo(reader);
    await userEvent.click(screen.getByRole('button', { name: 'Transferring your files' }));
    expect(reader).toHaveAccessibleName('Transferring your files');
  });

  it('opens on the first article again at every visit', async () => {
    const { unmount } = render(<HelpScreen />);
    await userEvent.click(screen.getByRole('button', { name: 'Revenue page' }));
    unmount();
    render(<HelpScreen />);
    expect(within(articleCard()).getByRole('heading', { level: 2 })).toHaveTextContent('Syncing your cases');
  });
});

describe('AboutScreen', () => {
  afterEach(cleanup);

  it('shows the logo and the version', () => {
    render(<AboutScreen />);
    expect(screen.getByRole('heading', { name: 'About' })).toBeInTheDocument();
    expect(screen.getByAltText('Kavlor')).toHaveAttribute('src', '/Kavlor_logo.png');
    expect(screen.getByText('v0.1.0')).toBeInTheDocument();
  });

  it('ends with the version row, with no empty row under it', () => {
    render(<AboutScreen />);
    const card = screen.getByText('v0.1.0').closest('.about-row')!.parentElement!;
    expect(card.lastElementChild).toHaveTextContent('Versionv0.1.0');
    for (const part of card.children) expect(part.textContent).not.toBe('');
  });
});
