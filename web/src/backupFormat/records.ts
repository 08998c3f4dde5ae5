// The records written into the backup folder, built from backend rows.
import { isObject } from './naming';
import { mediaKey } from './readers';
import type {
  BackupStatus,
  CaseAdjustment,
  CaseRecord,
  ConsultSummary,
  HospitalSummary,
  HospitalTotals,
  HospitalsSummaryFile,
  JsonObject,
  JsonValue,
  MediaEntry,
  PaymentSummary,
  ReconciliationSummary,
  RevenueSummary,
} from './types';

export type MediaKind = 'photo' | 'video';

export const MISSING_REMOTE_FILE = 'Remote file not found in R2';

const orNull = (v: JsonValue | undefined): JsonValue => (v === undefined ? null : v);

function rowTags(row: JsonObject): JsonValue {
  return Array.isArray(row.tags) ? row.tags : [];
}

function mimeType(row: JsonObject, kind: MediaKind, filename: string): JsonValue {
  const given = row.mime_type;
  if (given !== null && given !== undefined && given !== '') return given;
  return kind === 'photo' ? 'image/jpeg' : `video/${filename.slice(filename.lastIndexOf('.') + 1)}`;
}

function entry(
  row: JsonObject,
  kind: MediaKind,
  filename: string,
  size: number,
  hash: string | null,
  encrypted: boolean,
  skipped: boolean,
): MediaEntry {
  return {
    file_id: orNull(row.id),
    filename,
    file_size: size,
    file_hash: hash,
    uploaded_at: row.created_at,
    encrypted,
    mime_type: mimeType(row, kind, filename),
    duration_seconds: kind === 'video' ? orNull(row.duration_seconds) : undefined,
    skipped: skipped ? true : undefined,
    error: skipped ? MISSING_REMOTE_FILE : undefined,
    tags: rowTags(row),
  };
}

/** A file written in this run; `stillEncrypted` when its bytes are stored as downloaded from an encrypted row. */
export function writtenEntry(
  row: JsonObject,
  kind: MediaKind,
  filename: string,
  size: number,
  hash: string,
  stillEncrypted: boolean,
): MediaEntry {
  return entry(row, kind, filename, size, hash, stillEncrypted, false);
}

/** Object storage holds no such file. */
export function skippedEntry(row: JsonObject, kind: MediaKind, filename: string): MediaEntry {
  return entry(row, kind, filename, 0, null, row.is_encrypted === true, true);
}

/** An earlier run's entry serving again, with the row's current tags. */
export function reusedEntry(earlier: MediaEntry, row: JsonObject): MediaEntry {
  return { ...earlier, tags: rowTags(row) };
}

/** An earlier case record without the photo and video entries whose "file_id" keys are given. */
export function recordWithout(
  record: JsonObject,
  photos: ReadonlySet<string>,
  videos: ReadonlySet<string>,
): JsonObject {
  const keep = (list: JsonValue | undefined, drop: ReadonlySet<string>) =>
    Array.isArray(list) ? list.filter((e) => !isObject(e) || !drop.has(mediaKey(e.file_id) ?? '')) : list;
  return { ...record, photos: keep(record.photos, photos), videos: keep(record.videos, videos) } as JsonObject;
}

function linkedNames(links: JsonValue | undefined, relation: string): string[] {
  if (!Array.isArray(links)) return [];
  const names: string[] = [];
  for (const link of links) {
    const target = isObject(link) ? link[relation] : undefined;
    const name = isObject(target) ? target.name : undefined;
    if (typeof name === 'string' && name !== '') names.push(name);
  }
  return names;
}

function relatedName(row: JsonObject, relation: string): JsonValue {
  const target = row[relation];
  return isObject(target) ? orNull(target.name) : null;
}

function adjustments(row: JsonObject): CaseAdjustment[] {
  const links = row.case_adjustments;
  if (!Array.isArray(links)) return [];
  return links.filter(isObject).map((a) => ({
    adjustment_id: a.id,
    amount: a.adjustment_amount,
    reason: orNull(a.reason),
    created_at: a.created_at,
  }));
}

export function patientOf(row: JsonObject): JsonObject | null {
  return isObject(row.patients) ? row.patients : null;
}

export interface CaseRecordParts {
  folderName: string;
  patientName: JsonValue;
  photos: MediaEntry[];
  videos: MediaEntry[];
  backupTime: string;
  totalSizeBytes: number;
}

export function buildCaseRecord(row: JsonObject, parts: CaseRecordParts): CaseRecord {
  const patient = patientOf(row);
  const status: BackupStatus = {
    downloaded_at: parts.backupTime,
    total_files: parts.photos.length + parts.videos.length,
    photos_count: parts.photos.length,
    videos_count: parts.videos.length,
    total_size_bytes: parts.totalSizeBytes,
    hash_verified: true,
  };
  return {
    case_id: orNull(row.id),
    folder_name: parts.folderName,
    patient_id: row.patient_id,
    patient_name: parts.patientName,
    patient_sex: patient ? orNull(patient.sex) : null,
    age_at_surgery: orNull(row.age_at_surgery),
    case_date: row.case_date,
    hospital_id: row.hospital_id,
    hospital_name: relatedName(row, 'hospitals'),
    anesthesia_type: relatedName(row, 'anesthesia_types'),
    diagnoses: linkedNames(row.case_diagnoses, 'diagnoses'),
    procedures: linkedNames(row.case_procedures, 'procedures'),
    body_parts: linkedNames(row.case_body_parts, 'body_parts'),
    notes: orNull(row.notes),
    professional_fee: orNull(row.professional_fee),
    fee_currency: 'INR',
    adjustments: adjustments(row),
    photos: parts.photos,
    videos: parts.videos,
    backup_status: status,
  };
}

/** A missing or null value counts as 0, text is read as a number, anything unreadable as 0. */
export function amountOf(value: JsonValue | undefined): number {
  if (typeof value === 'number') return value;
  if (typeof value === 'string') {
    const n = Number(value);
    return Number.isFinite(n) ? n : 0;
  }
  return 0;
}

const sum = (rows: JsonObject[], key: string) => rows.reduce((total, r) => total + amountOf(r[key]), 0);

export interface HospitalTables {
  hospitals: JsonObject[];
  payments: JsonObject[];
  reconciliations: JsonObject[];
  consults: JsonObject[];
}

function groupByHospital(rows: JsonObject[]): Map<unknown, JsonObject[]> {
  const groups = new Map<unknown, JsonObject[]>();
  for (const row of rows) {
    const list = groups.get(row.hospital_id);
    if (list) list.push(row);
    else groups.set(row.hospital_id, [row]);
  }
  return groups;
}

export function buildHospitalSummaries(tables: HospitalTables): HospitalSummary[] {
  const payments = groupByHospital(tables.payments);
  const reconciliations = groupByHospital(tables.reconciliations);
  const consults = groupByHospital(tables.consults);
  return tables.hospitals.map((h) => {
    const named = h.id !== undefined && h.id !== null;
    const ps = named ? (payments.get(h.id) ?? []) : [];
    const rs = named ? (reconciliations.get(h.id) ?? []) : [];
    const cs = named ? (consults.get(h.id) ?? []) : [];
    const totalPayments = sum(
      ps.filter((p) => p.is_void !== true),
      'amount',
    );
    const consultsRevenue = sum(cs, 'revenue');
    const summary: HospitalTotals = {
      total_payments: totalPayments,
      total_opd_revenue: sum(
        cs.filter((c) => c.entry_type === 'OPD'),
        'revenue',
      ),
      total_ipd_revenue: sum(
        cs.filter((c) => c.entry_type === 'IPD'),
        'revenue',
      ),
      total_consultations_revenue: consultsRevenue,
      grand_total: totalPayments + consultsRevenue,
    };
    return {
      hospital_id: h.id,
      hospital_name: h.name,
      payments: ps.map((p): PaymentSummary => ({
        payment_id: p.id,
        amount: p.amount,
        payment_date: p.payment_date,
        payment_mode: p.payment_mode,
        is_void: p.is_void,
        reconciliation_year: p.reconciliation_year,
        reconciliation_month: p.reconciliation_month,
      })),
      reconciliations: rs.map((r): ReconciliationSummary => ({
        reconciliation_id: r.id,
        from_year: r.from_year,
        from_month: r.from_month,
        to_year: r.to_year,
        to_month: r.to_month,
        amount: r.amount,
        revenue_stream: r.revenue_stream,
        created_at: r.created_at,
      })),
      opd_ipd_consults: cs.map((c): ConsultSummary => ({
        consult_id: c.id,
        entry_date: c.entry_date,
        entry_type: c.entry_type,
        total_cases: c.total_cases,
        revenue: c.revenue,
      })),
      summary,
    };
  });
}

export function buildHospitalsSummaryFile(
  hospitals: HospitalSummary[],
  backupTime: string,
  casesBackedUp: number,
): HospitalsSummaryFile {
  return {
    hospitals,
    backup_metadata: {
      downloaded_at: backupTime,
      total_cases_backed_up: casesBackedUp,
      total_hospitals: hospitals.length,
    },
  };
}

/** The four procedure answers; undefined for a failed call. */
export interface RevenueAnswers {
  summaryMetrics: JsonValue | undefined;
  monthlyBreakdown: JsonValue | undefined;
  hospitalMonthlyBreakdown: JsonValue | undefined;
  previousMonthHospitalBreakdown: JsonValue | undefined;
}

const orEmptyList = (v: JsonValue | undefined): JsonValue => (v === null || v === undefined ? [] : v);

export function buildRevenueSummary(answers: RevenueAnswers, downloadedAt: string): RevenueSummary {
  return {
    backup_metadata: { downloaded_at: downloadedAt, source: 'supabase_rpc' },
    summary_metrics:
      answers.summaryMetrics === null || answers.summaryMetrics === undefined ? {} : answers.summaryMetrics,
    monthly_breakdown: orEmptyList(answers.monthlyBreakdown),
    hospital_monthly_breakdown: orEmptyList(answers.hospitalMonthlyBreakdown),
    previous_month_hospital_breakdown: orEmptyList(answers.previousMonthHospitalBreakdown),
  };
}
