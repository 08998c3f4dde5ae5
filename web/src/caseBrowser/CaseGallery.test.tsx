import { cleanup, configure, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { rmSync } from 'node:fs';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../bridge';
import { createNodeHost } from '../testing/nodeHost';
import { CaseGallery, type CaseGalleryProps } from './CaseGallery';
import { makeEntry, makeRecord, tempFolder, writeBackup, writeCaseFolder } from '../testing/caseFixtures';

// Reads and saves go through real files and a real server; a busy machine can be slow.
configure({ asyncUtilTimeout: 10_000 });

let root: string;
beforeEach(() => {
  root = tempFolder();
  setTransport(createNodeHost(root));
});
afterEach(() => {
  cleanup();
  setTransport(null);
});

const knee = makeRecord('k', {
  patient_name: 'Asha Rao',
  case_date: '2024-03-05',
  procedures: ['Total Knee Replacement'],
  diagnoses: ['Osteoarthritis'],
  photos: [makeEntry('p1', 'photo_001.jpg')],
});
const wrist = makeRecord('w', {
  patient_name: null,
  case_date: '2023-12-31',
  videos: [makeEntry('v1', 'video_001.mp4')],
});
const undated = makeRecord('u', { patient_name: 'Ravi' });

function gallery(props: Partial<CaseGalleryProps> = {}) {
  const all: CaseGalleryProps = {
    backupFolder: root,
    syncingCaseIds: new Set(),
    pendingSyncCount: 0,
    lastSynced: null,
    onSelectCase: vi.fn(),
    ...props,
  };
  return { props: all, ...render(<CaseGallery {...all} />) };
}

const cardNames = () => screen.queryAllByTestId('case-card').map((c) => c.textContent);

describe('CaseGallery', () => {
  it('lists the cases newest first once read, with covers, names and dates', async () => {
    writeBackup(root, [undated, wrist, knee]);
    writeCaseFolder(root, 'broken', 'not json');
    gallery();
    expect(screen.getByText('Loading cases…')).toBeInTheDocument();
    expect(await screen.findByRole('heading', { name: 'Cases (3)' })).toBeInTheDocument();
    const cards = screen.getAllByTestId('case-card');
    expect(cards).toHaveLength(3);
    expect(cards[0]).toHaveTextContent('Asha RaoOsteoarthritisTotal Knee Replacement');
    expect(cards[0].querySelector('img')?.getAttribute('src')).toContain(
      encodeURIComponent(`${root}/folder_k/photos/photo_001.jpg`),
    );
    expect(within(cards[1]).getByText('Unknown')).toBeInTheDocument();
    // A case with only videos has no cover picture.
    expect(cards[1].querySelector('img')).toBeNull();
    expect(within(cards[2]).getAllByText('—')).toHaveLength(4);
  });

  it('searches name, hospital, diagnoses, procedures and date, counting what it hides', async () => {
    writeBackup(root, [undated, wrist, knee]);
    gallery();
    await screen.findByRole('heading', { name: 'Cases (3)' });
    const search = screen.getByPlaceholderText('Search by name, hospital, date, diagnosis, procedure…');
    await userEvent.type(search, '  KNEE ');
    expect(screen.getByRole('heading')).toHaveTextContent('Cases (1/3)');
    expect(cardNames()).toHaveLength(1);
    await userEvent.clear(search);
    await userEvent.type(search, ' femur ');
    expect(screen.getByText('No cases match " femur ".')).toBeInTheDocument();
  });

  it('says so when the folder has no cases or cannot be listed', async () => {
    rmSync(root, { recursive: true });
    gallery();
    expect(await screen.findByText('No cases found. Run a backup first.')).toBeInTheDocument();
    expect(screen.getByRole('heading')).toHaveTextContent('Cases (0)');
  });

  it('shows the waiting banner from five pending cases on', async () => {
    writeBackup(root, [knee]);
    const { rerender, props } = gallery({ pendingSyncCount: 4 });
    await screen.findByRole('heading', { name: 'Cases (1)' });
    expect(screen.queryByText('5 cases are waiting to sync.')).toBeNull();
    rerender(<CaseGallery {...props} pendingSyncCount={5} />);
    expect(screen.getByText('5 cases are waiting to sync.')).toBeInTheDocument();
  });

  it('dims a pending card, which ignores clicks, and opens any other', async () => {
    writeBackup(root, [knee, wrist]);
    const { props } = gallery({ syncingCaseIds: new Set(['k']), pendingSyncCount: 1 });
    const [pending, other] = await screen.findAllByTestId('case-card');
    expect(pending).toHaveTextContent('Syncing…');
    await userEvent.click(pending);
    expect(props.onSelectCase).not.toHaveBeenCalled();
    await userEvent.click(other);
    expect(props.onSelectCase).toHaveBeenCalledWith(expect.objectContaining({ case_id: 'w' }));
  });

  it.each([
    ['Enter', '{Enter}'],
    ['Space', ' '],
  ])('opens a card reached with Tab by %s', async (_, key) => {
    writeBackup(root, [knee, wrist]);
    const { props } = gallery();
    const [first] = await screen.findAllByRole('button', { name: /Asha Rao/ });
    await userEvent.tab(); // the search field
    await userEvent.tab();
    expect(first).toHaveFocus();
    await userEvent.keyboard(key);
    expect(props.onSelectCase).toHaveBeenCalledWith(expect.objectContaining({ case_id: 'k' }));
  });

  it('reads the folder again when the last-synced time changes and when the pending cases are backed up', async () => {
    writeBackup(root, [knee]);
    const { rerender, props } = gallery({ syncingCaseIds: new Set(['k']), pendingSyncCount: 1 });
    await screen.findByRole('heading', { name: 'Cases (1)' });

    writeBackup(root, [wrist]);
    rerender(<CaseGallery {...props} syncingCaseIds={new Set()} pendingSyncCount={0} />);
    expect(await screen.findByRole('heading', { name: 'Cases (2)' })).toBeInTheDocument();

    writeBackup(root, [undated]);
    rerender(
      <CaseGallery {...props} syncingCaseIds={new Set()} pendingSyncCount={0} lastSynced="2024-05-01T10:00:00.000Z" />,
    );
    expect(await screen.findByRole('heading', { name: 'Cases (3)' })).toBeInTheDocument();
    // A later read keeps the old list on screen instead of "Loading cases…".
    expect(screen.queryByText('Loading cases…')).toBeNull();
  });

  it('shows the list of the folder chosen last when reads overlap', async () => {
    const other = tempFolder();
    writeBackup(root, [knee]);
    writeBackup(other, [knee, wrist, undated]);
    const host = createNodeHost(root);
    let releaseFirst!: () => void;
    const firstListing = new Promise<void>((r) => (releaseFirst = r));
    const plain = createNodeHost(root);
    host.overrides['plugin:fs|read_dir'] = async (args) => {
      if (args.path === root) await firstListing;
      return plain.invoke('plugin:fs|read_dir', args);
    };
    setTransport(host);
    const { rerender, props } = gallery();
    rerender(<CaseGallery {...props} backupFolder={other} />);
    expect(await screen.findByRole('heading', { name: 'Cases (3)' })).toBeInTheDocument();
    releaseFirst();
    await new Promise((r) => setTimeout(r, 50));
    expect(screen.getByRole('heading')).toHaveTextContent('Cases (3)');
  });
});
