// Test fixtures: case records and backup folders on disk.
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { CaseRecord, MediaEntry } from '../backupFormat';

export function makeEntry(fileId: string, filename: string, extra: Partial<MediaEntry> = {}): MediaEntry {
  return {
    file_id: fileId,
    filename,
    file_size: 3,
    file_hash: null,
    encrypted: false,
    mime_type: filename.endsWith('.jpg') ? 'image/jpeg' : 'video/mp4',
    tags: [],
    ...extra,
  };
}

export function makeRecord(id: string, extra: Partial<CaseRecord> = {}): CaseRecord {
  return {
    case_id: id,
    folder_name: `folder_${id}`,
    patient_id: `patient_${id}`,
    patient_name: `Patient ${id}`,
    patient_sex: null,
    age_at_surgery: null,
    case_date: null,
    hospital_id: null,
    hospital_name: null,
    anesthesia_type: null,
    diagnoses: [],
    procedures: [],
    body_parts: [],
    notes: null,
    professional_fee: null,
    fee_currency: 'INR',
    adjustments: [],
    photos: [],
    videos: [],
    backup_status: {
      downloaded_at: '2024-01-01T00:00:00.000Z',
      total_files: 0,
      photos_count: 0,
      videos_count: 0,
      total_size_bytes: 0,
      hash_verified: true,
    },
    ...extra,
  };
}

export const tempFolder = (prefix = 'cases-') => mkdtempSync(join(tmpdir(), prefix));

/** Writes a case folder: "case_data.json" (a record, or raw text) and its empty media folders. */
export function writeCaseFolder(backupFolder: string, folder: string, content: CaseRecord | string): void {
  const dir = join(backupFolder, folder);
  mkdirSync(join(dir, 'photos'), { recursive: true });
  mkdirSync(join(dir, 'videos'), { recursive: true });
  writeFileSync(join(dir, 'case_data.json'), typeof content === 'string' ? content : JSON.stringify(content, null, 2));
}

/** Writes each record into the folder its record names. */
export function writeBackup(backupFolder: string, records: CaseRecord[]): void {
  for (const r of records) writeCaseFolder(backupFolder, r.folder_name ?? `Case_${String(r.case_id)}`, r);
}
