// Tables of the stand-in: columns with their types and defaults, foreign keys and row ownership.
//
// Ownership mirrors the hosted row-level policies: `owner` names the column holding the user id,
// `ownerVia` a foreign key whose parent row decides (junction and media rows belong to their case),
// `shared` tables are readable and insertable by every signed-in user.

const uuid = 'uuid';
const text = 'text';
const int = 'integer';
const bigint = 'bigint';
const numeric = 'numeric';
const bool = 'boolean';
const date = 'date';
const timestamptz = 'timestamptz';
const jsonb = 'jsonb';
const textArray = 'text[]';

const id = { type: uuid, default: 'uuid' };
const createdAt = { type: timestamptz, default: 'now' };

function col(type, extra = {}) {
  return { type, ...extra };
}

export const schema = {
  specialties: {
    columns: { id, name: col(text), created_at: createdAt },
    shared: true,
  },
  profiles: {
    columns: {
      id: col(uuid),
      full_name: col(text),
      full_name_aad: col(text),
      phone: col(text),
      phone_aad: col(text),
      email: col(text),
      secondary_email: col(text),
      is_encrypted: col(bool, { default: false }),
      specialty_id: col(uuid, { references: 'specialties' }),
      created_at: createdAt,
    },
    owner: 'id',
  },
  hospitals: {
    columns: { id, name: col(text), surgeon_id: col(uuid), created_at: createdAt },
    owner: 'surgeon_id',
  },
  payments: {
    columns: {
      id,
      surgeon_id: col(uuid),
      hospital_id: col(uuid, { references: 'hospitals' }),
      amount: col(numeric),
      payment_date: col(date),
      payment_mode: col(text),
      is_void: col(bool, { default: false }),
      reconciliation_year: col(int),
      reconciliation_month: col(int),
      created_at: createdAt,
    },
    owner: 'surgeon_id',
  },
  reconciliations: {
    columns: {
      id,
      surgeon_id: col(uuid),
      hospital_id: col(uuid, { references: 'hospitals' }),
      from_year: col(int),
      from_month: col(int),
      to_year: col(int),
      to_month: col(int),
      amount: col(numeric),
      revenue_stream: col(text),
      created_at: createdAt,
    },
    owner: 'surgeon_id',
  },
  opd_ipd_entries: {
    columns: {
      id,
      surgeon_id: col(uuid),
      hospital_id: col(uuid, { references: 'hospitals' }),
      entry_date: col(date),
      entry_type: col(text),
      total_cases: col(int),
      revenue: col(numeric),
      created_at: createdAt,
    },
    owner: 'surgeon_id',
  },
  patients: {
    columns: { id, surgeon_id: col(uuid), full_name: col(text), sex: col(text), created_at: createdAt },
    owner: 'surgeon_id',
  },
  anesthesia_types: {
    columns: { id, name: col(text), created_at: createdAt },
    shared: true,
  },
  diagnoses: {
    columns: { id, name: col(text), surgeon_id: col(uuid), created_at: createdAt },
    owner: 'surgeon_id',
  },
  procedures: {
    columns: { id, name: col(text), surgeon_id: col(uuid), created_at: createdAt },
    owner: 'surgeon_id',
  },
  body_parts: {
    columns: { id, name: col(text), surgeon_id: col(uuid), created_at: createdAt },
    owner: 'surgeon_id',
  },
  cases: {
    columns: {
      id,
      surgeon_id: col(uuid),
      patient_id: col(uuid, { references: 'patients' }),
      hospital_id: col(uuid, { references: 'hospitals' }),
      anesthesia_id: col(uuid, { references: 'anesthesia_types' }),
      case_date: col(date),
      age_at_surgery: col(numeric),
      notes: col(text),
      professional_fee: col(numeric),
      // Written by the desktop sync pass: the local name, the photo list as stored text, and its
      // modification time in milliseconds since the epoch.
      patient_name: col(text),
      photos: col(text),
      updated_at: col(bigint),
      created_at: createdAt,
    },
    owner: 'surgeon_id',
  },
  case_diagnoses: {
    columns: {
      id,
      case_id: col(uuid, { references: 'cases' }),
      diagnosis_id: col(uuid, { references: 'diagnoses' }),
      created_at: createdAt,
    },
    ownerVia: 'case_id',
  },
  case_procedures: {
    columns: {
      id,
      case_id: col(uuid, { references: 'cases' }),
      procedure_id: col(uuid, { references: 'procedures' }),
      created_at: createdAt,
    },
    ownerVia: 'case_id',
  },
  case_body_parts: {
    columns: {
      id,
      case_id: col(uuid, { references: 'cases' }),
      body_part_id: col(uuid, { references: 'body_parts' }),
      created_at: createdAt,
    },
    ownerVia: 'case_id',
  },
  case_adjustments: {
    columns: {
      id,
      case_id: col(uuid, { references: 'cases' }),
      adjustment_amount: col(numeric),
      reason: col(text),
      created_at: createdAt,
    },
    ownerVia: 'case_id',
  },
  case_photos: {
    columns: mediaColumns({}),
    ownerVia: 'case_id',
  },
  case_videos: {
    columns: mediaColumns({ duration_seconds: col(numeric) }),
    ownerVia: 'case_id',
  },
  devices: {
    columns: {
      id,
      user_id: col(uuid),
      device_id: col(text),
      device_name: col(text),
      platform: col(text),
      last_sync: col(timestamptz),
      created_at: createdAt,
    },
    owner: 'user_id',
    // The table's own key for merge-duplicates upserts that name no conflict target.
    uniqueKeys: [['user_id', 'device_id']],
    upsertKey: ['user_id', 'device_id'],
  },
  audit_logs: {
    columns: {
      id,
      surgeon_id: col(uuid),
      event_type: col(text),
      entity_type: col(text),
      entity_id: col(text),
      metadata: col(jsonb),
      platform: col(text),
      created_at: createdAt,
    },
    owner: 'surgeon_id',
  },
};

function mediaColumns(extra) {
  return {
    id,
    case_id: col(uuid, { references: 'cases' }),
    file_path: col(text),
    file_name: col(text),
    mime_type: col(text),
    file_size: col(bigint),
    tags: col(textArray),
    is_encrypted: col(bool, { default: false }),
    encrypted_file_key: col(text),
    file_key_iv: col(text),
    encrypted_aad: col(jsonb),
    ...extra,
    created_at: createdAt,
  };
}

export const tableNames = Object.keys(schema);

// Foreign keys from `table` to `target`: [{ column }].
export function foreignKeys(table, target) {
  const def = schema[table];
  return Object.entries(def.columns)
    .filter(([, c]) => c.references === target)
    .map(([column]) => column);
}
