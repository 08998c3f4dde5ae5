import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../bridge';
import { createNodeHost } from '../testing/nodeHost';
import { makeEntry, makeRecord, tempFolder, writeBackup, writeCaseFolder } from '../testing/caseFixtures';
import { caseMatches, galleryCount, loadGallery, sortByCaseDate } from './gallery';
import { keepIndex, mediaItems, stepIndex } from './media';
import { rereadCase, toCaseRecord } from './record';
import { videoFileName } from '../backupFormat';

let root: string;
beforeEach(() => {
  root = tempFolder();
  setTransport(createNodeHost(root));
});
afterEach(() => setTransport(null));

describe('loadGallery', () => {
  it('lists the case folders of a backup and skips the summary files and broken cases', async () => {
    for (const f of ['hospitals_summary.json', 'case_index.json', 'revenue_summary.json'])
      writeFileSync(join(root, f), '{}');
    writeBackup(root, [makeRecord('a', { case_date: '2023-12-31' }), makeRecord('b', { case_date: '2024-03-05' })]);
    writeCaseFolder(root, 'not_json', '{ "case_id": ');
    writeCaseFolder(root, 'not_a_record', '[1, 2]');
    writeCaseFolder(root, 'no_id', JSON.stringify({ folder_name: 'no_id' }));
    writeCaseFolder(root, 'escaping', JSON.stringify(makeRecord('x', { folder_name: '../elsewhere' })));
    writeCaseFolder(root, 'empty', '');
    const list = await loadGallery(root);
    expect(list?.map((r) => r.case_id)).toEqual(['b', 'a']);
  });

  it('finds the media of a case in the folder its record is in, whatever folder the record names', async () => {
    // A run cut off between the folder's move and the record's rewrite.
    writeCaseFolder(
      root,
      'moved_here',
      makeRecord('m', { folder_name: 'moved_away', photos: [makeEntry('p1', 'photo_001.jpg')] }),
    );
    const [record] = (await loadGallery(root))!;
    expect(mediaItems(root, record).map((i) => decodeURIComponent(i.src))).toEqual([
      expect.stringContaining(join(root, 'moved_here', 'photos', 'photo_001.jpg')),
    ]);
  });

  it('answers null when the folder cannot be listed', async () => {
    expect(await loadGallery(join(root, 'missing'))).toBeNull();
  });

  it('keeps a case whose lists are missing or malformed, with empty media lists', async () => {
    writeCaseFolder(root, 'Case_7', JSON.stringify({ case_id: 7, photos: 'x' }));
    const [record] = (await loadGallery(root))!;
    expect(record.photos).toEqual([]);
    expect(record.videos).toEqual([]);
  });
});

describe('toCaseRecord', () => {
  it('falls back to the older layout name when folder_name is null or absent', () => {
    expect(toCaseRecord({ case_id: 'c1', folder_name: null })).not.toHaveProperty('folder_name');
    expect(toCaseRecord({ case_id: 'c1', folder_name: 5 })).toBeNull();
    expect(toCaseRecord({ case_id: '../x' })).toBeNull();
  });
});

describe('sortByCaseDate', () => {
  it('puts the newest date first, keeps the order of equal dates and lists undated cases last', () => {
    const records = [
      makeRecord('undated1'),
      makeRecord('old', { case_date: '2023-12-31' }),
      makeRecord('new1', { case_date: '2024-03-05' }),
      makeRecord('undated2'),
      makeRecord('new2', { case_date: '2024-03-05' }),
    ];
    expect(sortByCaseDate(records).map((r) => r.case_id)).toEqual(['new1', 'new2', 'old', 'undated1', 'undated2']);
  });
});

describe('caseMatches', () => {
  const record = makeRecord('m', {
    patient_name: 'Asha Rao',
    hospital_name: 'City Hospital',
    case_date: '2024-03-05',
    diagnoses: ['ACL Tear'],
    procedures: ['Total Knee Replacement'],
    body_parts: ['Shoulder'],
    notes: 'femur',
    anesthesia_type: 'Spinal',
  });

  it.each([
    ['', true],
    ['   ', true],
    ['  KNEE  ', true],
    ['asha', true],
    ['city', true],
    ['acl', true],
    ['2024-03', true],
    ['shoulder', false],
    ['femur', false],
    ['spinal', false],
    ['asha rao city', false],
  ])('%j matches: %s', (query, expected) => {
    expect(caseMatches(record, query)).toBe(expected);
  });

  it('does not match on a missing field', () => {
    expect(caseMatches(makeRecord('n', { patient_name: null }), 'null')).toBe(false);
  });

  it('counts shown cases against the total only when the search hides some', () => {
    expect(galleryCount(12, 12)).toBe('(12)');
    expect(galleryCount(3, 12)).toBe('(3/12)');
  });
});

describe('media items', () => {
  it('gives photos then videos, skipped entries included, from the case folder', () => {
    const record = makeRecord('c', {
      folder_name: undefined,
      photos: [makeEntry('p1', 'photo_001.jpg'), makeEntry('p2', 'photo_002.jpg', { skipped: true, tags: ['x'] })],
      videos: [makeEntry('v1', 'video_001.mp4', { tags: ['knee'] }), makeEntry('v2', '../../etc/passwd')],
    });
    delete record.folder_name;
    const items = mediaItems('/b', record);
    expect(items.map((i) => [i.kind, i.fileId, i.tags])).toEqual([
      ['photo', 'p1', []],
      ['photo', 'p2', ['x']],
      ['video', 'v1', ['knee']],
      ['video', 'v2', []],
    ]);
    expect(items[0].src).toBe(`asset://localhost/${encodeURIComponent('/b/Case_c/photos/photo_001.jpg')}`);
    expect(items[2].src).toContain(encodeURIComponent('/b/Case_c/videos/video_001.mp4'));
    expect(items[3].src).toBe('');
  });

  it.each([
    [2, 3, 1, 0],
    [0, 3, -1, 2],
    [null, 3, 1, 0],
    [null, 3, -1, 0],
    [0, 1, 1, 0],
  ] as const)('from %s of %s, step %s gives %s', (current, count, step, expected) => {
    expect(stepIndex(current, count, step)).toBe(expected);
  });

  it('keeps the current item pointing at an existing item after a refresh', () => {
    expect(keepIndex(4, 2)).toBe(1);
    expect(keepIndex(1, 0)).toBeNull();
    expect(keepIndex(null, 2)).toBe(0);
  });
});

describe('names the viewer accepts', () => {
  it.each([
    'clip.mp4',
    'clip.MOV',
    'clip.ñ',
    'Screen Recording 10:30:15',
    'clip.m:ov',
    'C:\\fakepath\\VID0001',
    'clip.',
  ])('shows the video a run names after the file name %j', (fileName) => {
    const record = makeRecord('c', { videos: [makeEntry('v1', videoFileName(1, fileName))] });
    expect(mediaItems('/b', record)[0].src).not.toBe('');
  });

  it('re-reads a case from the index under the letter case rule of the folder', async () => {
    writeFileSync(join(root, 'hospitals_summary.json'), '{}');
    const index = {
      a: { folder: '2024-05-12_Knee_ACL', base: '2024-05-12_Knee_ACL' },
      b: { folder: '2024-05-12_knee_ACL', base: '2024-05-12_knee_ACL' },
    };
    writeFileSync(join(root, 'case_index.json'), JSON.stringify(index));
    writeBackup(root, [
      makeRecord('a', { folder_name: '2024-05-12_Knee_ACL' }),
      makeRecord('b', { folder_name: '2024-05-12_knee_ACL', notes: 'moved' }),
    ]);
    // The viewer still shows the record from before the case moved.
    const fresh = await rereadCase(root, { case_id: 'b', folder_name: '2024-05-12_Old' });
    expect([fresh?.folderName, fresh?.record.notes]).toEqual(['2024-05-12_knee_ACL', 'moved']);
  });
});
