import { act, cleanup, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CaseRecord } from '../backupFormat';
import { setTransport } from '../bridge';
import { restRequests, rowsOf, startCaseFixture, type CaseFixture } from '../testing/caseStandin';
import { tabTo } from '../testing/keyboard';
import { createNodeHost, type NodeHost } from '../testing/nodeHost';
import { CaseDetailScreen, type CaseDetailScreenProps } from './CaseDetailScreen';
import { makeEntry, makeRecord, tempFolder, writeBackup, writeCaseFolder } from '../testing/caseFixtures';

// Reads and saves go through real files and a real server; a busy machine can be slow.
configure({ asyncUtilTimeout: 10_000 });

let f: CaseFixture;
let root: string;
let host: NodeHost;
beforeAll(async () => {
  f = await startCaseFixture();
});
afterAll(() => f.close());
beforeEach(() => {
  root = tempFolder();
  host = createNodeHost(root);
  setTransport(host);
  f.standin.faults.clear();
});
afterEach(() => {
  cleanup();
  setTransport(null);
});

/** A case on the stand-in with two photos and a video, and its record in the backup folder. */
function seedCase(extra: Partial<CaseRecord> = {}, media = { photos: 2, videos: 1 }): CaseRecord {
  const db = f.standin.db;
  const patient = db.add('patients', { surgeon_id: f.userId, full_name: 'Asha', sex: 'Female' });
  const kase = db.add('cases', { surgeon_id: f.userId, patient_id: patient.id, case_date: '2024-03-05' });
  const photos = Array.from({ length: media.photos }, (_, i) =>
    makeEntry(String(db.add('case_photos', { case_id: kase.id, tags: [] }).id), `photo_00${i + 1}.jpg`),
  );
  const videos = Array.from({ length: media.videos }, (_, i) =>
    makeEntry(String(db.add('case_videos', { case_id: kase.id, tags: [] }).id), `video_00${i + 1}.mp4`),
  );
  const record = makeRecord(String(kase.id), {
    patient_id: String(patient.id),
    patient_name: 'Asha',
    patient_sex: 'Female',
    case_date: '2024-03-05',
    age_at_surgery: 40,
    professional_fee: 150000,
    photos,
    videos,
    ...extra,
  });
  writeBackup(root, [record]);
  f.standin.log.clear();
  return record;
}

function show(record: CaseRecord, props: Partial<CaseDetailScreenProps> = {}) {
  const all: CaseDetailScreenProps = {
    caseData: record,
    backupFolder: root,
    userId: f.userId,
    isSyncing: false,
    pendingSyncCount: 0,
    onEditSaved: vi.fn(),
    onBack: vi.fn(),
    backend: f.backend,
    ...props,
  };
  const view = render(<CaseDetailScreen {...all} />);
  return {
    props: all,
    ...view,
    again: (next: Partial<CaseDetailScreenProps>) => view.rerender(<CaseDetailScreen {...all} {...next} />),
  };
}

const requests = () => restRequests(f.standin).map((r) => r.call.split('?')[0]);
const currentThumb = () =>
  screen.getAllByRole('button', { name: /^(Photo|Video) \d+$/ }).find((b) => b.getAttribute('aria-current'));
const tagInput = () => screen.getByRole('textbox', { name: 'Add a tag' });
const fieldValue = (key: string) => document.querySelector(`[data-field="${key}"]`) as HTMLElement;
const row = (label: string) => screen.getByRole('rowheader', { name: label }).closest('tr') as HTMLElement;

describe('case viewer', () => {
  it('shows photos then videos, moving round in both directions', async () => {
    const record = seedCase();
    const { props } = show(record);
    const slides = screen.getByTestId('carousel-row');
    expect(slides.querySelectorAll('img')).toHaveLength(2);
    const video = slides.querySelector('video')!;
    expect(video).toHaveAttribute('controls');
    expect(video.getAttribute('src')).toContain(
      encodeURIComponent(`${root}/folder_${String(record.case_id)}/videos/video_001.mp4`),
    );
    expect(video.autoplay).toBe(false);
    expect(screen.getByRole('button', { name: 'Video 3' }).querySelector('video')).toHaveProperty('muted', true);
    expect(currentThumb()).toHaveAccessibleName('Photo 1');

    await userEvent.click(screen.getByRole('button', { name: 'Previous' }));
    expect(currentThumb()).toHaveAccessibleName('Video 3');
    expect(slides.style.transform).toBe('translateX(-200%)');
    await userEvent.click(screen.getByRole('button', { name: 'Next' }));
    expect(currentThumb()).toHaveAccessibleName('Photo 1');
    await userEvent.click(screen.getByRole('button', { name: 'Photo 2' }));
    expect(currentThumb()).toHaveAccessibleName('Photo 2');

    await userEvent.click(screen.getByRole('button', { name: '← Back' }));
    expect(props.onBack).toHaveBeenCalledTimes(1);
  });

  it('has no arrows for one item, and no media area for none', () => {
    show(seedCase({}, { photos: 1, videos: 0 }));
    expect(screen.queryByRole('button', { name: 'Next' })).toBeNull();
    cleanup();
    show(seedCase({}, { photos: 0, videos: 0 }));
    expect(screen.queryByText('Tags')).toBeNull();
    expect(screen.queryByText(/Avoid editing the same case on two devices/)).toBeNull();
    expect(screen.getByRole('button', { name: 'Open folder in Finder' })).toBeInTheDocument();
  });

  it('reveals the case folder, and ignores a failure to', async () => {
    const record = seedCase();
    show(record);
    const reveal = screen.getByRole('button', { name: 'Open folder in Finder' });
    await userEvent.click(reveal);
    expect(host.calls.filter((c) => c.command === 'plugin:opener|reveal_item_in_dir')).toEqual([
      { command: 'plugin:opener|reveal_item_in_dir', args: { paths: [`${root}/folder_${String(record.case_id)}`] } },
    ]);
    host.overrides['plugin:opener|reveal_item_in_dir'] = () => {
      throw new Error('no file manager');
    };
    await userEvent.click(reveal);
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('tags', () => {
  it('adds a tag in lower case, ignores one already there, and removes the last with Backspace', async () => {
    const record = seedCase();
    const { props } = show(record);
    const photoId = String(record.photos[0].file_id);
    await userEvent.type(tagInput(), '  Knee ,,{Enter}');
    await waitFor(() => expect(props.onEditSaved).toHaveBeenCalledTimes(1));
    expect(screen.getByText('knee')).toBeInTheDocument();
    expect(restRequests(f.standin)).toEqual([{ call: `PATCH case_photos?id=eq.${photoId}`, body: { tags: ['knee'] } }]);

    await userEvent.type(tagInput(), 'KNEE,');
    expect(tagInput()).toHaveValue('');
    expect(requests()).toHaveLength(1);

    await userEvent.type(tagInput(), '{Backspace}');
    await waitFor(() => expect(props.onEditSaved).toHaveBeenCalledTimes(2));
    expect(screen.queryByText('knee')).toBeNull();
    expect(f.standin.tables.case_photos.find((p) => p.id === photoId)?.tags).toEqual([]);
  });

  it('keeps the changed list and shows the message when the save fails', async () => {
    const record = seedCase();
    const { props } = show(record);
    f.standin.faults.set('rest:case_photos', { status: 400, body: { message: 'tags refused' } });
    await userEvent.type(tagInput(), 'acl{Enter}');
    expect(await screen.findByText('tags refused')).toBeInTheDocument();
    expect(screen.getByText('acl')).toBeInTheDocument();
    expect(props.onEditSaved).not.toHaveBeenCalled();
  });

  it('keeps the controls of a file disabled until its save ends, even while another file saves', async () => {
    const record = seedCase();
    show(record);
    const [first, second] = record.photos.map((p) => String(p.file_id));
    const releaseFirst = f.hold('PATCH', first);
    await userEvent.type(tagInput(), 'one{Enter}');
    expect(tagInput()).toBeDisabled();
    await userEvent.click(screen.getByRole('button', { name: 'Photo 2' }));
    expect(tagInput()).toBeEnabled();
    await userEvent.type(tagInput(), 'two{Enter}');
    await waitFor(() => expect(f.standin.tables.case_photos.find((p) => p.id === second)?.tags).toEqual(['two']));
    await userEvent.click(screen.getByRole('button', { name: 'Photo 1' }));
    expect(tagInput()).toBeDisabled();
    expect(screen.getByText('saving…')).toBeInTheDocument();
    releaseFirst();
    await waitFor(() => expect(tagInput()).toBeEnabled());
    expect(f.standin.tables.case_photos.find((p) => p.id === first)?.tags).toEqual(['one']);
  });

  it('can be edited offline, during a run and at the edit limit', async () => {
    const record = seedCase();
    const { props } = show(record, { isSyncing: true, pendingSyncCount: 5 });
    act(() => void window.dispatchEvent(new Event('offline')));
    expect(
      screen.getByText("You're offline. Viewing in read-only mode — connect to edit.", { exact: false }),
    ).toBeInTheDocument();
    await userEvent.type(tagInput(), 'ok{Enter}');
    await waitFor(() => expect(props.onEditSaved).toHaveBeenCalledTimes(1));
    act(() => void window.dispatchEvent(new Event('online')));
  });
});

describe('field table', () => {
  it('refuses text that is no number and sends nothing', async () => {
    const record = seedCase();
    const { props } = show(record);
    expect(fieldValue('age_at_surgery')).toHaveTextContent('40 yrs');
    await userEvent.click(fieldValue('age_at_surgery'));
    const input = screen.getByRole('textbox', { name: 'Age at surgery' });
    expect(input).toHaveFocus();
    expect(input).toHaveValue('40');
    await userEvent.clear(input);
    await userEvent.type(input, '4 5{Enter}');
    expect(screen.getByText('Must be a number')).toBeInTheDocument();
    expect(fieldValue('age_at_surgery')).toHaveTextContent('40 yrs');
    expect(requests()).toEqual([]);
    expect(props.onEditSaved).not.toHaveBeenCalled();
  });

  it('sends one update on Enter, and none for Escape', async () => {
    const record = seedCase();
    const { props } = show(record);
    await userEvent.click(fieldValue('age_at_surgery'));
    await userEvent.keyboard('{Escape}');
    expect(requests()).toEqual([]);

    await userEvent.click(fieldValue('age_at_surgery'));
    const input = screen.getByRole('textbox', { name: 'Age at surgery' });
    await userEvent.clear(input);
    await userEvent.type(input, '1e2{Enter}');
    await waitFor(() => expect(fieldValue('age_at_surgery')).toHaveTextContent('100 yrs'));
    expect(restRequests(f.standin)).toEqual([
      { call: `PATCH cases?id=eq.${String(record.case_id)}`, body: { age_at_surgery: 100 } },
    ]);
    expect(props.onEditSaved).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['Enter', '60{Enter}'],
    ['the loss of focus', '60'],
  ])('saves a correction made while the field still saves after the first, left by %s', async (_how, keys) => {
    const record = seedCase();
    const { props } = show(record);
    const release = f.hold('PATCH', '/cases?');
    await userEvent.click(fieldValue('age_at_surgery'));
    await userEvent.clear(screen.getByRole('textbox', { name: 'Age at surgery' }));
    await userEvent.keyboard('50{Enter}');
    expect(within(row('Age at surgery')).getByText('saving…')).toBeInTheDocument();

    await userEvent.click(fieldValue('age_at_surgery'));
    const reopened = screen.getByRole('textbox', { name: 'Age at surgery' });
    expect(reopened).toHaveValue('50');
    await userEvent.clear(reopened);
    await userEvent.keyboard(keys);
    if (!keys.endsWith('{Enter}')) await userEvent.click(document.body);
    expect(screen.queryByRole('textbox', { name: 'Age at surgery' })).toBeNull();

    release();
    await waitFor(() => expect(fieldValue('age_at_surgery')).toHaveTextContent('60 yrs'));
    expect(restRequests(f.standin).map((r) => r.body)).toEqual([{ age_at_surgery: 50 }, { age_at_surgery: 60 }]);
    expect(rowsOf(f.standin, 'cases', { id: record.case_id })[0]).toHaveProperty('age_at_surgery', 60);
    expect(props.onEditSaved).toHaveBeenCalledTimes(2);
  });

  it('saves an unchanged field again when it is opened and left', async () => {
    const record = seedCase();
    const { props } = show(record);
    await userEvent.click(fieldValue('professional_fee'));
    expect(screen.getByRole('textbox', { name: 'Professional fee' })).toHaveValue('150000');
    await userEvent.click(document.body);
    await waitFor(() => expect(props.onEditSaved).toHaveBeenCalledTimes(1));
    expect(restRequests(f.standin).map((r) => r.body)).toEqual([{ professional_fee: 150000 }]);
    expect(fieldValue('professional_fee')).toHaveTextContent('₹1,50,000');
  });

  it('keeps the date when the date input is emptied, and saves notes of spaces as null', async () => {
    const record = seedCase({ notes: 'old note' });
    show(record);
    await userEvent.click(fieldValue('case_date'));
    fireEvent.change(screen.getByLabelText('Date'), { target: { value: '' } });
    fireEvent.blur(screen.getByLabelText('Date'));
    expect(requests()).toEqual([]);
    expect(fieldValue('case_date')).toHaveTextContent('2024');

    await userEvent.click(fieldValue('notes'));
    const notes = screen.getByRole('textbox', { name: 'Notes' });
    await userEvent.clear(notes);
    await userEvent.type(notes, '   {Enter}  ');
    fireEvent.blur(notes);
    await waitFor(() => expect(fieldValue('notes')).toHaveTextContent('—'));
    expect(restRequests(f.standin).map((r) => r.body)).toEqual([{ notes: null }]);
  });

  it('shows a backend error under the field and keeps the shown value', async () => {
    const record = seedCase();
    const { props } = show(record);
    f.standin.faults.set('rest:cases', { status: 400, body: { message: 'invalid input syntax' } });
    await userEvent.click(fieldValue('age_at_surgery'));
    await userEvent.type(screen.getByRole('textbox', { name: 'Age at surgery' }), '1{Enter}');
    expect(await within(row('Age at surgery')).findByText('invalid input syntax')).toBeInTheDocument();
    await userEvent.keyboard('{Escape}');
    expect(fieldValue('age_at_surgery')).toHaveTextContent('40 yrs');
    expect(within(row('Age at surgery')).getByText('invalid input syntax')).toBeInTheDocument();
    expect(props.onEditSaved).not.toHaveBeenCalled();
  });

  describe('a failed save keeps what was typed', () => {
    const refuse = () => f.standin.faults.set('rest:cases', { status: 503, body: { message: 'backend unavailable' } });
    const ageInput = () => screen.getByRole('textbox', { name: 'Age at surgery' });

    it('opens the control again with the text and the error; Enter tries again', async () => {
      const record = seedCase();
      const { props } = show(record);
      refuse();
      await userEvent.click(fieldValue('age_at_surgery'));
      await userEvent.type(ageInput(), '1{Enter}');
      expect(await within(row('Age at surgery')).findByText('backend unavailable')).toBeInTheDocument();
      await waitFor(() => expect(ageInput()).toHaveValue('401'));
      expect(ageInput()).toHaveFocus();
      expect(props.onEditSaved).not.toHaveBeenCalled();

      f.standin.faults.clear();
      await userEvent.keyboard('{Enter}');
      await waitFor(() => expect(fieldValue('age_at_surgery')).toHaveTextContent('401 yrs'));
      expect(restRequests(f.standin).map((r) => r.body)).toEqual([{ age_at_surgery: 401 }, { age_at_surgery: 401 }]);
      expect(props.onEditSaved).toHaveBeenCalledTimes(1);
      expect(within(row('Age at surgery')).queryByText('backend unavailable')).toBeNull();
    });

    it('tries again when the control is left, and Escape discards the text', async () => {
      const record = seedCase({ notes: 'old note' });
      show(record);
      refuse();
      await userEvent.click(fieldValue('notes'));
      const notes = () => screen.getByRole('textbox', { name: 'Notes' });
      await userEvent.type(notes(), ', left knee');
      await userEvent.click(document.body);
      expect(await within(row('Notes')).findByText('backend unavailable')).toBeInTheDocument();
      await waitFor(() => expect(notes()).toHaveValue('old note, left knee'));
      fireEvent.blur(notes());
      await waitFor(() => expect(requests()).toHaveLength(2));
      await waitFor(() => expect(notes()).toHaveValue('old note, left knee'));

      await userEvent.click(notes());
      await userEvent.keyboard('{Escape}');
      expect(screen.queryByRole('textbox', { name: 'Notes' })).toBeNull();
      expect(fieldValue('notes')).toHaveTextContent('old note');
      await userEvent.click(fieldValue('notes'));
      expect(notes()).toHaveValue('old note');
      expect(requests()).toHaveLength(2);
    });

    it('keeps the text of a save that fails while another field is open, for when it opens again', async () => {
      const record = seedCase({ hospital_name: 'Apollo' });
      show(record);
      f.standin.faults.set('rest:hospitals', { status: 503, body: { message: 'backend unavailable' } });
      const release = f.hold('GET', '/hospitals?select=id');
      await userEvent.click(fieldValue('hospital_name'));
      const hospital = screen.getByRole('combobox', { name: 'Hospital' });
      await userEvent.clear(hospital);
      await userEvent.type(hospital, 'City Clinic{Enter}');
      await userEvent.click(fieldValue('notes'));
      release();
      expect(await within(row('Hospital')).findByText('backend unavailable')).toBeInTheDocument();
      expect(screen.getByRole('textbox', { name: 'Notes' })).toHaveFocus();
      expect(screen.queryByRole('combobox', { name: 'Hospital' })).toBeNull();
      await userEvent.keyboard('{Escape}');
      await userEvent.click(fieldValue('hospital_name'));
      expect(screen.getByRole('combobox', { name: 'Hospital' })).toHaveValue('City Clinic');
    });
  });

  it('offers the loaded hospital names and links a typed one', async () => {
    const record = seedCase({ hospital_name: null });
    f.standin.db.add('hospitals', { name: 'Apollo', surgeon_id: f.userId });
    show(record);
    await userEvent.click(fieldValue('hospital_name'));
    const input = screen.getByRole('combobox', { name: 'Hospital' });
    await waitFor(() => expect(document.querySelectorAll('datalist option')).not.toHaveLength(0));
    expect([...document.querySelectorAll('datalist option')].map((o) => o.getAttribute('value'))).toContain('Apollo');
    await userEvent.type(input, 'Apollo{Enter}');
    await waitFor(() => expect(fieldValue('hospital_name')).toHaveTextContent('Apollo'));
    expect(requests()).toEqual(['GET hospitals', 'GET hospitals', 'PATCH cases']);
  });

  it('changes the sex of the patient', async () => {
    const record = seedCase();
    const { props } = show(record);
    expect(screen.getByRole('button', { name: 'Female' })).toHaveAttribute('aria-pressed', 'true');
    await userEvent.click(screen.getByRole('button', { name: 'Male' }));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Male' })).toHaveAttribute('aria-pressed', 'true'));
    expect(restRequests(f.standin)).toEqual([
      { call: `PATCH patients?id=eq.${String(record.patient_id)}`, body: { sex: 'Male' } },
    ]);
    expect(props.onEditSaved).toHaveBeenCalledTimes(1);
  });

  it('does nothing for the sex of a case without a patient', async () => {
    const record = seedCase({ patient_id: null });
    const { props } = show(record);
    await userEvent.click(screen.getByRole('button', { name: 'Male' }));
    expect(requests()).toEqual([]);
    expect(props.onEditSaved).not.toHaveBeenCalled();
  });
});

describe('chip lists', () => {
  it('adds a normalised name and only clears the input for one already there', async () => {
    const record = seedCase();
    show(record);
    const input = screen.getByRole('textbox', { name: 'Add to Diagnoses' });
    await userEvent.type(input, 'acl{Enter}');
    await waitFor(() => expect(within(row('Diagnoses')).getByText('ACL')).toBeInTheDocument());
    f.standin.log.clear();
    await userEvent.type(input, 'Acl{Enter}');
    expect(input).toHaveValue('');
    expect(requests()).toEqual([]);
  });

  it('suggests at most eight loaded names not in the list', async () => {
    for (const n of ['Palm', 'Arm', 'Ankle', 'Back', 'Calf', 'Chest', 'Ear', 'Face', 'Hand', 'Head', 'Jaw']) {
      f.standin.db.add('body_parts', { name: n, surgeon_id: f.userId });
    }
    const record = seedCase({ body_parts: ['Ear'] });
    show(record);
    const input = screen.getByRole('textbox', { name: 'Add to Body parts' });
    await userEvent.click(input);
    await waitFor(() => expect(requests()).toContain('GET body_parts'));
    await userEvent.type(input, 'a');
    const offered = () =>
      within(row('Body parts'))
        .getAllByRole('button')
        .filter((b) => !b.getAttribute('aria-label'));
    await waitFor(() =>
      expect(offered().map((b) => b.textContent)).toEqual([
        'Ankle',
        'Arm',
        'Back',
        'Calf',
        'Face',
        'Hand',
        'Head',
        'Jaw',
      ]),
    );
    await userEvent.click(offered()[0]);
    await waitFor(() => expect(within(row('Body parts')).getByText('Ankle')).toBeInTheDocument());
    expect(input).toHaveFocus();
  });

  it('keeps the pills and the links when the insert fails', async () => {
    const record = seedCase();
    show(record);
    const input = screen.getByRole('textbox', { name: 'Add to Procedures' });
    await userEvent.type(input, 'Osteotomy{Enter}');
    await waitFor(() => expect(within(row('Procedures')).getByText('Osteotomy')).toBeInTheDocument());
    f.standin.faults.set('rest:case_procedures', {
      method: 'POST',
      status: 500,
      body: { message: 'link insert failed' },
    });
    await userEvent.type(input, 'Arthroscopy{Enter}');
    expect(await within(row('Procedures')).findByText('link insert failed')).toBeInTheDocument();
    expect(within(row('Procedures')).queryByText('Arthroscopy')).toBeNull();
    expect(f.standin.tables.case_procedures.filter((l) => l.case_id === record.case_id)).toHaveLength(1);
  });

  it('takes no second change of a list while its save runs', async () => {
    const record = seedCase({ diagnoses: ['Gout'] });
    show(record);
    const input = screen.getByRole('textbox', { name: 'Add to Diagnoses' });
    const release = f.hold('GET', '/diagnoses?');
    await userEvent.type(input, 'Fracture{Enter}');
    expect(input).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Remove Gout' })).toBeDisabled();
    expect(within(row('Diagnoses')).getByText('saving…')).toBeInTheDocument();
    release();
    await waitFor(() => expect(within(row('Diagnoses')).getByText('Fracture')).toBeInTheDocument());
    expect(requests().filter((r) => r === 'POST case_diagnoses')).toHaveLength(1);
  });
});

describe('editing rules', () => {
  it('takes no corrections at the edit limit, while the sex buttons still work', async () => {
    const record = seedCase();
    const { props } = show(record, { pendingSyncCount: 5 });
    expect(screen.getByText('Edit limit reached.')).toBeInTheDocument();
    expect(screen.queryByText('✎')).toBeNull();
    expect(screen.queryByRole('textbox', { name: 'Add to Diagnoses' })).toBeNull();
    await userEvent.click(fieldValue('age_at_surgery'));
    expect(screen.queryByRole('textbox', { name: 'Age at surgery' })).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: 'Others' }));
    await waitFor(() => expect(props.onEditSaved).toHaveBeenCalledTimes(1));
  });

  it('shows no banner below the limit', () => {
    show(seedCase(), { pendingSyncCount: 4 });
    expect(screen.queryByText('Edit limit reached.')).toBeNull();
    expect(screen.getAllByText('✎').length).toBeGreaterThan(0);
  });

  it('sends nothing offline', async () => {
    const record = seedCase();
    show(record);
    act(() => void window.dispatchEvent(new Event('offline')));
    expect(screen.getByText('Offline — connect to the internet to edit')).toHaveTextContent(
      '⚡ Offline — connect to the internet to edit',
    );
    expect(screen.getByRole('button', { name: 'Male' })).toBeDisabled();
    await userEvent.click(fieldValue('notes'));
    expect(screen.queryByRole('textbox', { name: 'Notes' })).toBeNull();
    act(() => void window.dispatchEvent(new Event('online')));
    expect(requests()).toEqual([]);
  });

  it('commits a control left open when the connection drops with the offline message', async () => {
    const record = seedCase();
    show(record);
    await userEvent.click(fieldValue('notes'));
    act(() => void window.dispatchEvent(new Event('offline')));
    fireEvent.blur(screen.getByRole('textbox', { name: 'Notes' }));
    expect(await screen.findByText('Offline — editing disabled')).toBeInTheDocument();
    act(() => void window.dispatchEvent(new Event('online')));
    expect(requests()).toEqual([]);
  });

  it('covers the field table during a run', () => {
    show(seedCase(), { isSyncing: true });
    expect(screen.getByTestId('syncing-overlay')).toHaveTextContent('Sync in progress');
  });
});

describe('from the keyboard alone', () => {
  it('names every control of the field table in words, each value button by its field and what it shows', () => {
    show(seedCase({ diagnoses: ['Gout'], hospital_name: 'Apollo', anesthesia_type: null, notes: 'Left knee' }));
    for (const [key, name] of [
      ['age_at_surgery', 'Age at surgery 40 yrs'],
      ['case_date', /^Date .*2024$/],
      ['hospital_name', 'Hospital Apollo'],
      ['anesthesia_type', 'Anaesthesia —'],
      ['professional_fee', 'Professional fee ₹1,50,000'],
      ['notes', 'Notes Left knee'],
    ] as const) {
      expect(fieldValue(key)).toHaveAccessibleName(name);
      expect(screen.getByRole('button', { name })).toBe(fieldValue(key));
    }
    // The lock says what only its tooltip shows to the pointer.
    expect(within(row('Patient')).getByRole('img')).toHaveAccessibleName(
      'Patient name is encrypted — edit in the mobile app',
    );
    expect(within(screen.getByRole('group', { name: 'Sex' })).getAllByRole('button')).toHaveLength(3);
    for (const list of ['Diagnoses', 'Procedures', 'Body parts']) {
      expect(screen.getByRole('textbox', { name: `Add to ${list}` })).toBeInTheDocument();
    }
    expect(screen.getByRole('button', { name: 'Remove Gout' })).toBeInTheDocument();
  });

  it('edits a field with Enter, cancels one with Escape, and keeps the focus on the value each time', async () => {
    const record = seedCase();
    const { props } = show(record);
    await tabTo(screen.getByRole('button', { name: 'Age at surgery 40 yrs' }));
    await userEvent.keyboard('{Enter}');
    const input = screen.getByRole('textbox', { name: 'Age at surgery' });
    expect(input).toHaveFocus();
    expect(input).toHaveValue('40');
    await userEvent.keyboard('{Backspace}{Backspace}45{Enter}');
    await waitFor(() => expect(props.onEditSaved).toHaveBeenCalledTimes(1));
    expect(screen.getByRole('button', { name: 'Age at surgery 45 yrs' })).toHaveFocus();

    await userEvent.tab();
    expect(fieldValue('case_date')).toHaveFocus();
    await userEvent.keyboard(' ');
    expect(screen.getByLabelText('Date')).toHaveFocus();
    await userEvent.keyboard('{Escape}');
    expect(fieldValue('case_date')).toHaveFocus();
    expect(restRequests(f.standin)).toEqual([
      { call: `PATCH cases?id=eq.${String(record.case_id)}`, body: { age_at_surgery: 45 } },
    ]);
  });

  it('adds tags and chips one after another without leaving their inputs', async () => {
    const record = seedCase();
    const { props } = show(record);
    await tabTo(tagInput());
    await userEvent.keyboard('knee{Enter}');
    await waitFor(() => expect(props.onEditSaved).toHaveBeenCalledTimes(1));
    expect(tagInput()).toHaveFocus();
    await userEvent.keyboard('hip{Enter}');
    await waitFor(() => expect(props.onEditSaved).toHaveBeenCalledTimes(2));
    expect(f.standin.tables.case_photos.find((p) => p.id === String(record.photos[0].file_id))?.tags).toEqual([
      'knee',
      'hip',
    ]);

    const diagnoses = screen.getByRole('textbox', { name: 'Add to Diagnoses' });
    await tabTo(diagnoses);
    await userEvent.keyboard('acl{Enter}');
    await waitFor(() => expect(within(row('Diagnoses')).getByText('ACL')).toBeInTheDocument());
    expect(diagnoses).toHaveFocus();
    await userEvent.keyboard('gout,');
    await waitFor(() => expect(within(row('Diagnoses')).getByText('GOUT')).toBeInTheDocument());
    expect(diagnoses).toHaveFocus();
  });

  it('looks disabled where the sex cannot be chosen, and keeps Tab out of the table during a run', () => {
    const { again } = show(seedCase());
    act(() => void window.dispatchEvent(new Event('offline')));
    const male = screen.getByRole('button', { name: 'Male' });
    expect(male).toBeDisabled();
    expect(male).toHaveStyle({ cursor: 'not-allowed', opacity: '0.45' });
    act(() => void window.dispatchEvent(new Event('online')));
    expect(male).toHaveStyle({ cursor: 'pointer', opacity: '1' });

    again({ isSyncing: true });
    expect(screen.getByRole('status')).toHaveTextContent('Sync in progress');
    expect(row('Sex').closest('[inert]')).not.toBeNull();
  });
});

describe('refresh after a run', () => {
  const rewrite = (record: CaseRecord, changes: Partial<CaseRecord>, folder = record.folder_name!) =>
    writeCaseFolder(root, folder, { ...record, ...changes });

  it('follows the rewritten case file when the run ends', async () => {
    const record = seedCase();
    const { again } = show(record, { isSyncing: true });
    const photo = { ...record.photos[1], tags: ['from-run'] };
    rewrite(record, { photos: [photo], notes: 'from the run', diagnoses: ['Gout'] });
    again({ isSyncing: false });
    await waitFor(() => expect(fieldValue('notes')).toHaveTextContent('from the run'));
    expect(within(row('Diagnoses')).getByText('Gout')).toBeInTheDocument();
    expect(screen.getByTestId('carousel-row').querySelectorAll('img')).toHaveLength(1);
    expect(screen.getByText('from-run')).toBeInTheDocument();
    // The Patient row keeps the record given at opening.
    expect(within(row('Patient')).getByText('Asha')).toBeInTheDocument();
  });

  it('keeps what was saved after the run started', async () => {
    const record = seedCase({ notes: 'before' });
    const { again } = show(record);
    await userEvent.click(fieldValue('notes'));
    again({ isSyncing: true });
    const notes = screen.getByRole('textbox', { name: 'Notes' });
    await userEvent.clear(notes);
    await userEvent.type(notes, 'during the run');
    fireEvent.blur(notes);
    await userEvent.type(tagInput(), 'late{Enter}');
    await waitFor(() => expect(fieldValue('notes')).toHaveTextContent('during the run'));
    rewrite(record, { notes: 'before', age_at_surgery: 41 });
    again({ isSyncing: false });
    await waitFor(() => expect(fieldValue('age_at_surgery')).toHaveTextContent('41 yrs'));
    expect(fieldValue('notes')).toHaveTextContent('during the run');
    expect(screen.getByText('late')).toBeInTheDocument();
  });

  it('keeps a tag list whose save began before the run and ended during it', async () => {
    const record = seedCase();
    const { props, again } = show(record);
    const photoId = String(record.photos[0].file_id);
    const release = f.hold('PATCH', photoId);
    await userEvent.type(tagInput(), 'early{Enter}');
    again({ isSyncing: true });
    release();
    await waitFor(() => expect(props.onEditSaved).toHaveBeenCalledTimes(1));
    // The run read the row before the save landed: its file has the older list.
    rewrite(record, { age_at_surgery: 41 });
    again({ isSyncing: false });
    await waitFor(() => expect(fieldValue('age_at_surgery')).toHaveTextContent('41 yrs'));
    expect(screen.getByText('early')).toBeInTheDocument();
    await userEvent.type(tagInput(), 'next{Enter}');
    await waitFor(() =>
      expect(f.standin.tables.case_photos.find((p) => p.id === photoId)?.tags).toEqual(['early', 'next']),
    );
  });

  it('finds a case that the run moved to another folder, and changes nothing when the file is unreadable', async () => {
    const record = seedCase();
    const { again } = show(record, { isSyncing: true });
    writeFileSync(join(root, record.folder_name!, 'case_data.json'), '{ broken');
    again({ isSyncing: false });
    await new Promise((r) => setTimeout(r, 50));
    expect(fieldValue('age_at_surgery')).toHaveTextContent('40 yrs');

    again({ isSyncing: true });
    rewrite(record, { folder_name: 'moved', age_at_surgery: 42 }, 'moved');
    writeFileSync(
      join(root, 'case_index.json'),
      JSON.stringify({ [String(record.case_id)]: { folder: 'moved', base: 'moved' } }),
    );
    again({ isSyncing: false });
    await waitFor(() => expect(fieldValue('age_at_surgery')).toHaveTextContent('42 yrs'));
    const img = screen.getByTestId('carousel-row').querySelector('img')!;
    expect(img.getAttribute('src')).toContain(encodeURIComponent(`${root}/moved/photos/`));

    // A run that stopped with a move noted but not done: the case is still in the folder it moves from.
    again({ isSyncing: true });
    rewrite(record, { folder_name: 'moved', age_at_surgery: 43 }, 'moved');
    writeFileSync(
      join(root, 'case_index.json'),
      JSON.stringify({ [String(record.case_id)]: { folder: 'elsewhere', base: 'elsewhere', moving_from: 'moved' } }),
    );
    again({ isSyncing: false });
    await waitFor(() => expect(fieldValue('age_at_surgery')).toHaveTextContent('43 yrs'));
  });
});
