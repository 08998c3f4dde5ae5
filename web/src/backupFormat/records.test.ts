import { describe, expect, it } from 'vitest';
import { formatJson } from './json';
import {
  buildCaseRecord,
  buildHospitalSummaries,
  buildRevenueSummary,
  reusedEntry,
  skippedEntry,
  writtenEntry,
} from './records';
import type { JsonObject, MediaEntry } from './types';

describe('hospital summaries', () => {
  const hospitals = [
    { id: 'h1', name: 'City' },
    { id: 'h2', name: null },
  ];
  const payments: JsonObject[] = [
    { id: 'p1', hospital_id: 'h1', amount: 1000, is_void: false, payment_date: '2024-01-02' },
    { id: 'p2', hospital_id: 'h1', amount: '250.5', is_void: null },
    { id: 'p3', hospital_id: 'h1', amount: 99, is_void: true },
    { id: 'p4', hospital_id: 'nowhere', amount: 5 },
    { id: 'p5', hospital_id: 'h2', amount: null },
    { id: 'p6', hospital_id: 'h2', amount: 'n/a' },
  ];
  const consults: JsonObject[] = [
    { id: 'c1', hospital_id: 'h1', entry_type: 'OPD', revenue: 100 },
    { id: 'c2', hospital_id: 'h1', entry_type: 'IPD', revenue: '40' },
    { id: 'c3', hospital_id: 'h1', entry_type: 'opd', revenue: 7 },
    { id: 'c4', hospital_id: 'h1', entry_type: null },
  ];
  const [city, second] = buildHospitalSummaries({ hospitals, payments, reconciliations: [], consults });

  it('sums non-void payments and consultations by type', () => {
    expect(city.summary).toEqual({
      total_payments: 1250.5,
      total_opd_revenue: 100,
      total_ipd_revenue: 40,
      total_consultations_revenue: 147,
      grand_total: 1397.5,
    });
    expect(second.summary.total_payments).toBe(0);
  });

  it('lists the void payment, copies values unchanged and leaves absent members out', () => {
    expect(city.payments.map((p) => p.payment_id)).toEqual(['p1', 'p2', 'p3']);
    expect(formatJson(city.payments[1])).toBe('{\n  "payment_id": "p2",\n  "amount": "250.5",\n  "is_void": null\n}');
    expect(second.hospital_name).toBeNull();
    expect(second.payments.map((p) => p.payment_id)).toEqual(['p5', 'p6']);
  });

  it('puts rows of unlisted hospitals nowhere', () => {
    const all = [city, second].flatMap((h) => h.payments.map((p) => p.payment_id));
    expect(all).not.toContain('p4');
  });
});

const photoRow: JsonObject = {
  id: 'ph1',
  file_path: 'u/ph1.jpg',
  created_at: '2024-05-12T10:00:00+00:00',
  is_encrypted: true,
  tags: ['xray'],
};
const videoRow: JsonObject = { id: 'v1', file_path: 'u/v1', mime_type: null, duration_seconds: 12.5 };

describe('media entries', () => {
  it('writes the written form, member by member', () => {
    expect(formatJson(writtenEntry(photoRow, 'photo', 'photo_001.jpg', 3, 'ab'.repeat(32), false))).toBe(
      [
        '{',
        '  "file_id": "ph1",',
        '  "filename": "photo_001.jpg",',
        '  "file_size": 3,',
        `  "file_hash": "${'ab'.repeat(32)}",`,
        '  "uploaded_at": "2024-05-12T10:00:00+00:00",',
        '  "encrypted": false,',
        '  "mime_type": "image/jpeg",',
        '  "tags": [',
        '    "xray"',
        '  ]',
        '}',
      ].join('\n'),
    );
  });

  it('places skipped and error before the tags, with the duration of a video', () => {
    const entry = skippedEntry(videoRow, 'video', 'video_002.webm');
    expect(Object.keys(entry).filter((k) => entry[k] !== undefined)).toEqual([
      'file_id',
      'filename',
      'file_size',
      'file_hash',
      'encrypted',
      'mime_type',
      'duration_seconds',
      'skipped',
      'error',
      'tags',
    ]);
    expect(entry).toMatchObject({
      file_size: 0,
      file_hash: null,
      encrypted: false,
      mime_type: 'video/webm',
      skipped: true,
      error: 'Remote file not found in R2',
      tags: [],
    });
    expect(skippedEntry(photoRow, 'photo', 'photo_001.jpg').encrypted).toBe(true);
  });

  it('reuses an earlier entry with the current tags, in place or added last', () => {
    const earlier = { file_id: 'ph1', filename: 'photo_001.jpg', tags: ['old'], extra: 1 } as unknown as MediaEntry;
    expect(formatJson(reusedEntry(earlier, photoRow))).toBe(
      '{\n  "file_id": "ph1",\n  "filename": "photo_001.jpg",\n  "tags": [\n    "xray"\n  ],\n  "extra": 1\n}',
    );
    const untagged = { file_id: 'ph1', filename: 'photo_001.jpg' } as unknown as MediaEntry;
    expect(Object.keys(reusedEntry(untagged, { id: 'ph1' }))).toEqual(['file_id', 'filename', 'tags']);
  });
});

describe('case records', () => {
  it('writes every member in order, from a row with nulls and gaps', () => {
    const row: JsonObject = {
      id: 'c1',
      patient_id: null,
      case_date: '2024-05-12',
      hospital_id: 'h1',
      notes: 'Line one\nline "two"',
      professional_fee: 1500.5,
      patients: { full_name: 'ignored here' },
      hospitals: { name: 'City' },
      anesthesia_types: null,
      case_diagnoses: [{ diagnoses: { name: 'Tear' } }, { diagnoses: { name: '' } }, { diagnoses: null }],
      case_procedures: [{ procedures: { name: 'ACL' } }],
      case_body_parts: [],
      case_adjustments: [{ id: 'a1', adjustment_amount: -200, created_at: '2024-06-01' }],
    };
    const record = buildCaseRecord(row, {
      folderName: '2024-05-12_ACL',
      patientName: 'Asha',
      photos: [],
      videos: [skippedEntry(videoRow, 'video', 'video_001.mp4')],
      backupTime: '2026-01-02T03:04:05.678Z',
      totalSizeBytes: 0,
    });
    expect(formatJson(record)).toBe(
      [
        '{',
        '  "case_id": "c1",',
        '  "folder_name": "2024-05-12_ACL",',
        '  "patient_id": null,',
        '  "patient_name": "Asha",',
        '  "patient_sex": null,',
        '  "age_at_surgery": null,',
        '  "case_date": "2024-05-12",',
        '  "hospital_id": "h1",',
        '  "hospital_name": "City",',
        '  "anesthesia_type": null,',
        '  "diagnoses": [',
        '    "Tear"',
        '  ],',
        '  "procedures": [',
        '    "ACL"',
        '  ],',
        '  "body_parts": [],',
        '  "notes": "Line one\\nline \\"two\\"",',
        '  "professional_fee": 1500.5,',
        '  "fee_currency": "INR",',
        '  "adjustments": [',
        '    {',
        '      "adjustment_id": "a1",',
        '      "amount": -200,',
        '      "reason": null,',
        '      "created_at": "2024-06-01"',
        '    }',
        '  ],',
        '  "photos": [],',
        '  "videos": [',
        '    {',
        '      "file_id": "v1",',
        '      "filename": "video_001.mp4",',
        '      "file_size": 0,',
        '      "file_hash": null,',
        '      "encrypted": false,',
        '      "mime_type": "video/mp4",',
        '      "duration_seconds": 12.5,',
        '      "skipped": true,',
        '      "error": "Remote file not found in R2",',
        '      "tags": []',
        '    }',
        '  ],',
        '  "backup_status": {',
        '    "downloaded_at": "2026-01-02T03:04:05.678Z",',
        '    "total_files": 1,',
        '    "photos_count": 0,',
        '    "videos_count": 1,',
        '    "total_size_bytes": 0,',
        '    "hash_verified": true',
        '  }',
        '}',
      ].join('\n'),
    );
  });
});

describe('revenue summary', () => {
  it('writes {} and [] for failed or empty answers and copies the rest', () => {
    const summary = buildRevenueSummary(
      {
        summaryMetrics: null,
        monthlyBreakdown: undefined,
        hospitalMonthlyBreakdown: [{ month: '2024-05', total: 10 }],
        previousMonthHospitalBreakdown: null,
      },
      '2026-01-02T03:04:05.678Z',
    );
    expect(summary).toEqual({
      backup_metadata: { downloaded_at: '2026-01-02T03:04:05.678Z', source: 'supabase_rpc' },
      summary_metrics: {},
      monthly_breakdown: [],
      hospital_monthly_breakdown: [{ month: '2024-05', total: 10 }],
      previous_month_hospital_breakdown: [],
    });
  });
});
