// Seedable demo accounts: surgeons with profiles and specialties, hospitals, payments,
// reconciliations, consultation entries, cases with patients and all their linked rows, and real
// photos and videos in object storage, a share of them encrypted, a share of patient names too.

import { encryptField, mediaTag, patientNameAad, wrapFileKey } from './encryption.mjs';
import { mediaPool } from './media.mjs';
import { createRandom } from './random.mjs';
import { formatTimestamp } from '../rest/values.mjs';

export const sizes = {
  small: { accounts: 2, hospitals: 2, cases: 4, photosPerCase: [1, 3], videos: 2, months: 4, media: 'small' },
  demo: { accounts: 2, hospitals: 5, cases: 36, photosPerCase: [0, 6], videos: 8, months: 14, media: 'demo' },
  large: { accounts: 2, hospitals: 8, cases: 220, photosPerCase: [5, 6], videos: 24, months: 18, media: 'large' },
};

const specialtyNames = ['Orthopaedics', 'General Surgery', 'Plastic Surgery', 'ENT', 'Neurosurgery'];
const anesthesiaNames = ['General', 'Spinal', 'Regional Block', 'Local', 'Sedation', 'Epidural'];
const hospitalNames = [
  'Apollo Spectra', 'Fortis Memorial', 'Manipal Hospital', 'Ruby Hall Clinic', 'Sunshine Ortho Centre',
  'City Care Hospital', 'Lilavati Hospital', 'KIMS Hospital',
];
const diagnosisNames = [
  'ACL Tear', 'Meniscal Tear', 'Distal Radius Fracture', 'Osteoarthritis Knee', 'Rotator Cuff Tear',
  'Carpal Tunnel Syndrome', 'Neck of Femur Fracture', 'Lumbar Disc Prolapse', 'Ankle Fracture', 'Trigger Finger',
];
const procedureNames = [
  'Arthroscopic ACL Reconstruction', 'Partial Meniscectomy', 'Closed reduction and K-wire fixation of radius',
  'Total Knee Replacement', 'Rotator Cuff Repair', 'Carpal Tunnel Release', 'Hemiarthroplasty', 'Microdiscectomy',
  'ORIF Ankle', 'Trigger Finger Release', 'Knee — ACL (rev.)',
];
const bodyPartNames = ['Knee', 'Shoulder', 'Wrist', 'Hip', 'Spine', 'Ankle', 'Hand'];
const firstNames = ['Aarav', 'Diya', 'Ishaan', 'Meera', 'Rohan', 'Ananya', 'Kabir', 'Saanvi', 'Vikram', 'Priya', 'Arjun', 'Kavya'];
const lastNames = ['Sharma', 'Iyer', 'Patel', 'Reddy', 'Nair', 'Gupta', 'Khan', 'Menon', 'Das', 'Joshi', 'Singh', 'Rao'];
const surgeonNames = [
  ['Asha', 'Kulkarni'], ['Rahul', 'Verma'], ['Nisha', 'Bose'], ['Sameer', 'Chandra'],
];
const photoTags = ['pre-op', 'post-op', 'x-ray', 'intra-op', 'follow-up', 'mri', 'wound'];
const paymentModes = ['NEFT', 'UPI', 'Cheque', 'Cash', 'RTGS'];

function isoDate(date) {
  return date.toISOString().slice(0, 10);
}

function addDays(date, days) {
  return new Date(date.getTime() + days * 86400000);
}

function monthStart(today, monthsBack) {
  return new Date(Date.UTC(today.getUTCFullYear(), today.getUTCMonth() - monthsBack, 1));
}

function daysInMonth(start) {
  return new Date(Date.UTC(start.getUTCFullYear(), start.getUTCMonth() + 1, 0)).getUTCDate();
}

function timestampOn(date, random) {
  return formatTimestamp(new Date(date.getTime() + random.int(7, 20) * 3600000 + random.int(0, 3599) * 1000));
}

// Fills `db` and `objects` for the given seed and size.
// -> { accounts: [{ email, password, userId, dataKey (base64) }], dataKeys: Map, media: [...] }
export async function generate({ db, objects, seed, size, today = new Date(), cacheDir, accountOptions = {} }) {
  const plan = sizes[size];
  if (!plan) throw new Error(`unknown size "${size}" (small, demo or large)`);
  const random = createRandom(seed);
  const pool = await mediaPool(plan.media, cacheDir);
  const base = new Date(Date.UTC(today.getUTCFullYear(), today.getUTCMonth(), today.getUTCDate()));

  const specialties = specialtyNames.map((name) => db.add('specialties', { id: random.uuid(), name }));
  for (const name of anesthesiaNames) db.add('anesthesia_types', { id: random.uuid(), name });
  const anesthesia = db.rows('anesthesia_types');

  const accounts = [];
  const dataKeys = new Map();
  const media = [];
  let photoCursor = 0;
  let videoCursor = 0;

  for (let a = 0; a < plan.accounts; a++) {
    const main = a === 0;
    const userId = random.uuid();
    const [first, last] = surgeonNames[a % surgeonNames.length];
    const email = main ? (accountOptions.email ?? 'demo.surgeon@kavlor.test') : `${first.toLowerCase()}.${last.toLowerCase()}@kavlor.test`;
    const password = main && accountOptions.password ? accountOptions.password : `kavlor-${random.text(10)}`;
    const dataKey = random.bytes(32);
    dataKeys.set(userId, dataKey);
    accounts.push({ email, password, userId, dataKey: dataKey.toString('base64') });

    const encryptedProfile = !main;
    const fullName = `Dr. ${first} ${last}`;
    const profileAad = `profiles:full_name:${userId}`;
    db.add('profiles', {
      id: userId,
      full_name: encryptedProfile ? encryptField(dataKey, fullName, profileAad, random.bytes(12)) : fullName,
      full_name_aad: encryptedProfile ? profileAad : null,
      phone: `+91 98${random.int(10000000, 99999999)}`,
      phone_aad: null,
      email,
      secondary_email: main ? `${first.toLowerCase()}.clinic@kavlor.test` : null,
      is_encrypted: encryptedProfile,
      specialty_id: specialties[a % specialties.length].id,
    });

    const caseCount = main ? plan.cases : Math.min(3, plan.cases);
    const hospitals = random
      .sample(hospitalNames, main ? plan.hospitals : 2)
      .map((name) => db.add('hospitals', { id: random.uuid(), name, surgeon_id: userId, created_at: timestampOn(monthStart(base, plan.months), random) }));
    const taxonomy = (table, names) =>
      names.map((name) => db.add(table, { id: random.uuid(), name, surgeon_id: userId, created_at: timestampOn(monthStart(base, plan.months), random) }));
    const diagnoses = taxonomy('diagnoses', diagnosisNames);
    const procedures = taxonomy('procedures', procedureNames);
    const bodyParts = taxonomy('body_parts', bodyPartNames);

    addMoneyRows(db, random, userId, hospitals, base, plan.months);

    const videoCases = new Set(random.sample([...Array(caseCount).keys()], Math.min(caseCount, main ? plan.videos : 1)));
    for (let c = 0; c < caseCount; c++) {
      const monthsBack = main && c === 0 ? 1 : random.int(0, plan.months - 1);
      const start = monthStart(base, monthsBack);
      const maxDay = monthsBack === 0 ? base.getUTCDate() : daysInMonth(start);
      const caseDay = addDays(start, random.int(0, maxDay - 1));
      const patientId = random.uuid();
      const patientName = `${random.pick(firstNames)} ${random.pick(lastNames)}`;
      const encryptName = c % 3 === 1;
      db.add('patients', {
        id: patientId,
        surgeon_id: userId,
        full_name: encryptName ? encryptField(dataKey, patientName, patientNameAad(patientId, userId), random.bytes(12)) : patientName,
        sex: random.pick(['Male', 'Female', 'Female', 'Male', 'Others']),
        created_at: timestampOn(caseDay, random),
      });
      const caseId = random.uuid();
      const undated = size !== 'small' && c % 17 === 16;
      db.add('cases', {
        id: caseId,
        surgeon_id: userId,
        patient_id: patientId,
        hospital_id: random.pick(hospitals).id,
        anesthesia_id: random.chance(0.9) ? random.pick(anesthesia).id : null,
        case_date: undated ? null : isoDate(caseDay),
        age_at_surgery: random.int(16, 84),
        notes: random.chance(0.6) ? `Uneventful recovery.\nReview in ${random.int(2, 6)} weeks.` : null,
        professional_fee: random.pick([15000, 25000, 40000, 55000.5, 75000, 120000, 150000]),
        created_at: timestampOn(caseDay, random),
        updated_at: caseDay.getTime(),
      });
      const link = (table, column, rows, count) => {
        for (const row of random.sample(rows, count)) db.add(table, { id: random.uuid(), case_id: caseId, [column]: row.id });
      };
      link('case_diagnoses', 'diagnosis_id', diagnoses, random.int(1, 2));
      link('case_procedures', 'procedure_id', procedures, size === 'small' || random.chance(0.93) ? random.int(1, 2) : 0);
      link('case_body_parts', 'body_part_id', bodyParts, random.int(1, 2));
      if (random.chance(0.35)) {
        db.add('case_adjustments', {
          id: random.uuid(),
          case_id: caseId,
          adjustment_amount: random.pick([-2500, 1500, 5000, -1000.5]),
          reason: random.pick(['Implant cost', 'Discount', 'Assistant fee', null]),
          created_at: timestampOn(caseDay, random),
        });
      }

      const photoCount = main ? random.int(...plan.photosPerCase) : 1;
      for (let p = 0; p < photoCount; p++) {
        const item = pool.photos[photoCursor++ % pool.photos.length];
        media.push(
          await addMedia({ db, objects, random, table: 'case_photos', kind: 'photos', item, userId, caseId, dataKey, caseDay, encrypt: (photoCursor + c) % 3 === 0, fileName: `IMG_${String(1000 + photoCursor)}.jpg` }),
        );
      }
      if (size === 'demo' && main && c === 2) {
        // A photo whose upload has not finished: a row without a file.
        db.add('case_photos', {
          id: random.uuid(), case_id: caseId, file_path: null, file_name: 'IMG_pending.jpg', mime_type: 'image/jpeg',
          tags: [], created_at: timestampOn(caseDay, random),
        });
      }
      if (videoCases.has(c)) {
        const item = pool.videos[videoCursor++ % pool.videos.length];
        const extension = item.file.split('.').pop();
        media.push(
          await addMedia({ db, objects, random, table: 'case_videos', kind: 'videos', item, userId, caseId, dataKey, caseDay, encrypt: videoCursor % 2 === 1, fileName: `clip_${String(videoCursor).padStart(3, '0')}.${extension}` }),
        );
      }
    }
  }
  return { accounts, dataKeys, media };
}

async function addMedia({ db, objects, random, table, kind, item, userId, caseId, dataKey, caseDay, encrypt, fileName }) {
  const id = random.uuid();
  const extension = item.file.split('.').pop();
  const filePath = `${userId}/cases/${caseId}/${kind}/${id}.${extension}`;
  const source = { file: item.path };
  const row = {
    id,
    case_id: caseId,
    file_path: filePath,
    file_name: fileName,
    mime_type: item.mimeType,
    file_size: item.size,
    tags: random.sample(photoTags, random.int(0, 2)),
    is_encrypted: encrypt,
    encrypted_file_key: null,
    file_key_iv: null,
    encrypted_aad: null,
    created_at: timestampOn(caseDay, random),
  };
  if (table === 'case_videos') row.duration_seconds = item.durationSeconds;
  let cipher = null;
  if (encrypt) {
    const fileKey = random.bytes(32);
    const wrapIv = random.bytes(12);
    const mediaIv = random.bytes(12);
    const tag = await mediaTag(source, fileKey, mediaIv);
    row.encrypted_file_key = wrapFileKey(dataKey, fileKey, wrapIv);
    row.file_key_iv = wrapIv.toString('base64');
    row.encrypted_aad = { media_iv: mediaIv.toString('base64'), media_auth_tag: tag.toString('base64') };
    cipher = { key: fileKey, iv: mediaIv };
  }
  db.add(table, row);
  objects.put(filePath, { contentType: encrypt ? 'application/octet-stream' : item.mimeType, source, cipher });
  return {
    table,
    rowId: id,
    caseId,
    userId,
    filePath,
    encrypted: encrypt,
    mimeType: item.mimeType,
    size: item.size,
    sha256: item.sha256,
  };
}

function addMoneyRows(db, random, userId, hospitals, base, months) {
  for (const hospital of hospitals) {
    for (let m = 0; m < months; m++) {
      const start = monthStart(base, m);
      const maxDay = m === 0 ? base.getUTCDate() : daysInMonth(start);
      const day = () => isoDate(addDays(start, random.int(0, maxDay - 1)));
      for (const entryType of ['OPD', 'IPD']) {
        db.add('opd_ipd_entries', {
          id: random.uuid(),
          surgeon_id: userId,
          hospital_id: hospital.id,
          entry_date: day(),
          entry_type: entryType,
          total_cases: random.int(3, 40),
          revenue: random.int(5, 90) * 500,
        });
      }
      if (random.chance(0.15)) {
        db.add('opd_ipd_entries', {
          id: random.uuid(), surgeon_id: userId, hospital_id: hospital.id, entry_date: day(),
          entry_type: 'Teleconsult', total_cases: random.int(1, 6), revenue: random.int(1, 10) * 300,
        });
      }
      if (m > 0 || random.chance(0.5)) {
        db.add('payments', {
          id: random.uuid(),
          surgeon_id: userId,
          hospital_id: hospital.id,
          amount: random.int(15, 110) * 1000 + (random.chance(0.2) ? 0.5 : 0),
          payment_date: day(),
          payment_mode: random.pick(paymentModes),
          is_void: random.chance(0.08),
          reconciliation_year: start.getUTCFullYear(),
          reconciliation_month: start.getUTCMonth() + 1,
        });
      }
      if (m === 1 || (m > 1 && random.chance(0.2))) {
        const from = monthStart(base, m);
        const to = monthStart(base, m - 1);
        db.add('reconciliations', {
          id: random.uuid(),
          surgeon_id: userId,
          hospital_id: hospital.id,
          from_year: from.getUTCFullYear(),
          from_month: from.getUTCMonth() + 1,
          to_year: to.getUTCFullYear(),
          to_month: to.getUTCMonth() + 1,
          amount: random.int(1, 20) * 1000,
          revenue_stream: random.pick(['cases', 'opd', 'ipd']),
        });
      }
    }
  }
}
