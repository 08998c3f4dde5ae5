import { describe, expect, it } from 'vitest';
import {
  NameSet,
  caseFolderBase,
  isPortableName,
  photoFileName,
  sanitizeSegment,
  uniqueFolderName,
  videoFileName,
} from './naming';
import type { JsonObject } from './types';

const withProcedure = (date: unknown, ...names: unknown[]): JsonObject =>
  ({ case_date: date, case_procedures: names.map((name) => ({ procedures: { name } })) }) as JsonObject;

describe('case folder base names', () => {
  it.each([
    [withProcedure('2024-05-12', 'Knee — ACL (rev.)'), '2024-05-12_Knee_ACL_rev'],
    [withProcedure('2024-05-12'), '2024-05-12_No_Procedure'],
    [withProcedure(null, '(Revision) ACL'), 'Unknown_Revision_ACL'],
    [{ case_procedures: [{ procedures: { name: 'ACL' } }] }, 'Unknown_ACL'],
    [
      withProcedure('2024-05-12', 'Closed reduction and K-wire fixation of radius'),
      '2024-05-12_Closed_reduction_and_K_wire_fixation_of',
    ],
    [withProcedure('2024-05-12', '—(...)!'), '2024-05-12_'],
    [withProcedure('2024-05-12', 'First', 'Second'), '2024-05-12_First'],
    [withProcedure('2024-05-12', null), '2024-05-12_No_Procedure'],
    [{ case_date: '2024-05-12', case_procedures: [{ procedures: null }] }, '2024-05-12_No_Procedure'],
    [withProcedure('12/05/2024', 'ORIF'), '12_05_2024_ORIF'],
    [withProcedure('../..', 'ORIF'), '.._.._ORIF'],
    [withProcedure('2024-05-12', 'Ünïcödé 膝 repair'), '2024-05-12_n_c_d_repair'],
    // Characters that exFAT, FAT32 or NTFS refuse become "_", as "/" does.
    [withProcedure('2024\u000005-12', 'ACL'), '2024_05-12_ACL'],
    [withProcedure('2024\\05\\12', 'ACL'), '2024_05_12_ACL'],
    [withProcedure('2024-05-12T10:30:15', 'ACL'), '2024-05-12T10_30_15_ACL'],
    [withProcedure('a*b?c"d<e>f|g\u0007h\u001fi', 'ACL'), 'a_b_c_d_e_f_g_h_i_ACL'],
    [withProcedure('2024-05-12 ', 'ACL'), '2024-05-12 _ACL'],
    // Dates too long to leave room for "_" + a number fall back to "Unknown".
    [withProcedure('d'.repeat(202), 'A'.repeat(40)), `${'d'.repeat(202)}_${'A'.repeat(40)}`],
    [withProcedure('d'.repeat(203), 'A'.repeat(40)), `Unknown_${'A'.repeat(40)}`],
    [withProcedure('é'.repeat(200), 'ACL'), 'Unknown_ACL'],
  ])('%j -> %s', (row, base) => {
    expect(caseFolderBase(row)).toBe(base);
  });

  it.each([
    ['', ''],
    ['___', ''],
    ['_a_', 'a'],
    ['a'.repeat(45), 'a'.repeat(40)],
    ['x'.repeat(39) + '-y', 'x'.repeat(39)],
    ['Tab\tand\nnewline', 'Tab_and_newline'],
  ])('sanitizeSegment(%j) = %j', (text, segment) => {
    expect(sanitizeSegment(text)).toBe(segment);
  });
});

describe('unique folder names', () => {
  it('gives the base, then _2, _3 in the order asked', () => {
    const inUse = new NameSet(false);
    const names = [0, 1, 2].map(() => {
      const name = uniqueFolderName('2024-05-12_ACL', inUse);
      inUse.add(name);
      return name;
    });
    expect(names).toEqual(['2024-05-12_ACL', '2024-05-12_ACL_2', '2024-05-12_ACL_3']);
  });

  it.each([
    ['ignores', true],
    ['keeps', false],
  ])('never gives a name differing only in case from one in use where the file system %s case', (_, ignoreCase) => {
    const inUse = new NameSet(ignoreCase);
    inUse.add('2024-05-12_acl');
    expect(uniqueFolderName('2024-05-12_ACL', inUse)).toBe('2024-05-12_ACL_2');
    expect(inUse.has('2024-05-12_ACL')).toBe(ignoreCase);
  });

  it('keeps a name in use while another letter case of it is held on a file system that keeps case', () => {
    const inUse = new NameSet(false);
    inUse.add('Knee');
    inUse.add('knee');
    inUse.delete('Knee');
    expect([inUse.has('Knee'), inUse.has('knee'), uniqueFolderName('Knee', inUse)]).toEqual([false, true, 'Knee_2']);
  });

  it('frees a name that is deleted', () => {
    const inUse = new NameSet(false);
    inUse.add('A');
    inUse.add('A_2');
    inUse.delete('A');
    expect(uniqueFolderName('A', inUse)).toBe('A');
  });
});

describe('media file names', () => {
  it.each([
    [1, 'photo_001.jpg'],
    [12, 'photo_012.jpg'],
    [999, 'photo_999.jpg'],
    [1000, 'photo_1000.jpg'],
  ])('photo %i -> %s', (position, name) => {
    expect(photoFileName(position)).toBe(name);
  });

  it.each([
    ['clip.MOV', 'video_001.MOV'],
    ['clip', 'video_001.clip'],
    ['clip.', 'video_001.mp4'],
    ['clip.mov ', 'video_001.mp4'],
    ['Screen Recording 10:30:15', 'video_001.mp4'],
    ['clip.m:ov', 'video_001.mp4'],
    ['clip.mov?', 'video_001.mp4'],
    ['C:\\fakepath\\VID0001', 'video_001.mp4'],
    ['clip.a*b', 'video_001.mp4'],
    ['clip.a"b', 'video_001.mp4'],
    ['clip.<b>', 'video_001.mp4'],
    ['clip.a|b', 'video_001.mp4'],
    ['clip.mo\u0007v', 'video_001.mp4'],
    ['clip.ñ', 'video_001.ñ'],
    ['a.b.webm', 'video_001.webm'],
    [undefined, 'video_001.mp4'],
    [null, 'video_001.mp4'],
    ['dir.x/clip', 'video_001.mp4'],
    ['a/../b', 'video_001.mp4'],
    ['..', 'video_001.mp4'],
    ['x.' + 'e'.repeat(300), 'video_001.mp4'],
    // The host's temporary name ("." + name + ".tmp-" + 16 hex digits) must fit in 255 bytes too.
    ['x.' + 'e'.repeat(223), 'video_001.' + 'e'.repeat(223)],
    ['x.' + 'e'.repeat(224), 'video_001.mp4'],
    ['x.' + 'e'.repeat(245), 'video_001.mp4'],
    ['x.' + 'é'.repeat(112), 'video_001.mp4'],
  ])('video file name %j -> %s', (fileName, name) => {
    expect(videoFileName(1, fileName)).toBe(name);
  });
});

describe('portable names', () => {
  it.each([
    ['photo_001.jpg', true],
    ['video_001.MOV', true],
    ['2024-05-12_Knee_ACL', true],
    ['.._.._ORIF', true],
    ['a'.repeat(255), true],
    ['é'.repeat(127), true],
    ['', false],
    ['.', false],
    ['..', false],
    ['clip.', false],
    ['clip ', false],
    ['a'.repeat(256), false],
    ['é'.repeat(128), false],
    ...[...'\\/:*?"<>|\u0000\u0001\u001f'].map((c) => [`a${c}b`, false] as [string, boolean]),
  ])('%j is portable: %s', (name, portable) => {
    expect(isPortableName(name)).toBe(portable);
  });
});
