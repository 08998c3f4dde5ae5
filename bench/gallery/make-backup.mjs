// Writes a backup folder of N cases in the layout the backup run writes:
// the summary files at the top, and per case "case_data.json" with photos/ and videos/.
// Usage: node make-backup.mjs <folder> [cases=5000]
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

// A 1 x 1 pixel JPEG: each case's cover is a real picture file.
const PIXEL = Buffer.from(
  '/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAgGBgcGBQgHBwcJCQgKDBQNDAsLDBkSEw8UHRofHh0aHBwgJC4nICIsIxwcKDcpLDAxNDQ0Hyc5PTgyPC4zNDL/wAALCAABAAEBAREA/8QAFAABAAAAAAAAAAAAAAAAAAAACf/EABQQAQAAAAAAAAAAAAAAAAAAAAD/2gAIAQEAAD8AKp//2Q==',
  'base64',
);

const procedures = ['Total Knee Replacement', 'ACL Reconstruction', 'Hip Arthroplasty', 'Carpal Tunnel Release', 'Rotator Cuff Repair'];
const diagnoses = ['Osteoarthritis', 'ACL Tear', 'Fracture Neck Of Femur', 'CTS', 'Rotator Cuff Tear'];

function entry(id, filename, video) {
  const e = { file_id: id, filename, file_size: PIXEL.length, file_hash: '0'.repeat(64), uploaded_at: '2024-01-01T00:00:00Z', encrypted: false };
  e.mime_type = video ? 'video/mp4' : 'image/jpeg';
  if (video) e.duration_seconds = 12;
  e.tags = ['knee'];
  return e;
}

export function makeBackup(folder, count) {
  mkdirSync(folder, { recursive: true });
  const now = new Date().toISOString();
  writeFileSync(
    join(folder, 'hospitals_summary.json'),
    JSON.stringify({ hospitals: [], backup_metadata: { downloaded_at: now, total_cases_backed_up: count, total_hospitals: 0 } }, null, 2),
  );
  // A complete backup of just now: the Sync screen starts no run of its own.
  writeFileSync(
    join(folder, 'revenue_summary.json'),
    JSON.stringify(
      {
        backup_metadata: { downloaded_at: now, source: 'supabase_rpc' },
        summary_metrics: {},
        monthly_breakdown: [],
        hospital_monthly_breakdown: [],
        previous_month_hospital_breakdown: [],
      },
      null,
      2,
    ),
  );
  const index = {};
  for (let i = 0; i < count; i++) {
    const id = `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`;
    const day = new Date(Date.UTC(2020, 0, 1) + (i % 1500) * 86400000).toISOString().slice(0, 10);
    const name = `${day}_Case_${i}`;
    index[id] = { folder: name, base: name };
    const dir = join(folder, name);
    mkdirSync(join(dir, 'photos'), { recursive: true });
    mkdirSync(join(dir, 'videos'), { recursive: true });
    writeFileSync(join(dir, 'photos', 'photo_001.jpg'), PIXEL);
    const record = {
      case_id: id,
      folder_name: name,
      patient_id: id,
      patient_name: `Patient ${i}`,
      patient_sex: i % 2 ? 'Male' : 'Female',
      age_at_surgery: 20 + (i % 60),
      case_date: day,
      hospital_id: null,
      hospital_name: `Hospital ${i % 12}`,
      anesthesia_type: 'Spinal',
      diagnoses: [diagnoses[i % 5]],
      procedures: [procedures[i % 5]],
      body_parts: ['KNEE'],
      notes: 'Uneventful recovery.',
      professional_fee: 25000,
      fee_currency: 'INR',
      adjustments: [],
      photos: [entry(`${id}-p1`, 'photo_001.jpg', false), entry(`${id}-p2`, 'photo_002.jpg', false)],
      videos: [entry(`${id}-v1`, 'video_001.mp4', true)],
      backup_status: { downloaded_at: now, total_files: 3, photos_count: 2, videos_count: 1, total_size_bytes: 0, hash_verified: true },
    };
    writeFileSync(join(dir, 'case_data.json'), JSON.stringify(record, null, 2));
  }
  writeFileSync(join(folder, 'case_index.json'), JSON.stringify(index, null, 2));
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [folder, count = '5000'] = process.argv.slice(2);
  if (!folder) {
    console.error('usage: node make-backup.mjs <folder> [cases]');
    process.exit(2);
  }
  makeBackup(folder, Number(count));
}
