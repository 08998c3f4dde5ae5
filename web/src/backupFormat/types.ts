// Records of the backup folder. Values copied from the backend keep their JSON
// type (null included); a member whose source value was absent is left out.

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };
export type JsonObject = { [key: string]: JsonValue };

/** One element of a case's "photos" or "videos": written, skipped or reused. */
export interface MediaEntry {
  file_id: JsonValue;
  filename: string;
  file_size: number;
  /** 64 lower-case hex digits of the bytes written; null for a skipped entry. */
  file_hash: string | null;
  uploaded_at?: JsonValue;
  encrypted: boolean;
  mime_type: JsonValue;
  /** Videos only. */
  duration_seconds?: JsonValue;
  skipped?: true;
  error?: string;
  tags: JsonValue;
  /** A reused entry keeps any other member an earlier run stored. */
  [key: string]: JsonValue | undefined;
}

export interface CaseAdjustment {
  adjustment_id?: JsonValue;
  amount?: JsonValue;
  reason: JsonValue;
  created_at?: JsonValue;
}

export interface BackupStatus {
  downloaded_at: string;
  total_files: number;
  photos_count: number;
  videos_count: number;
  total_size_bytes: number;
  hash_verified: true;
}

/** "case_data.json" of one case folder. */
export interface CaseRecord {
  case_id: JsonValue;
  /** Absent in records of the older layout: the folder is then "Case_" + case_id. */
  folder_name?: string;
  patient_id?: JsonValue;
  patient_name: JsonValue;
  patient_sex: JsonValue;
  age_at_surgery: JsonValue;
  case_date?: JsonValue;
  hospital_id?: JsonValue;
  hospital_name: JsonValue;
  anesthesia_type: JsonValue;
  diagnoses: string[];
  procedures: string[];
  body_parts: string[];
  notes: JsonValue;
  professional_fee: JsonValue;
  fee_currency: 'INR';
  adjustments: CaseAdjustment[];
  photos: MediaEntry[];
  videos: MediaEntry[];
  backup_status: BackupStatus;
}

/** One member of "case_index.json". */
export interface CaseIndexEntry {
  /** The case folder's name now: one plain path segment. */
  folder: string;
  /** The base name the folder name was made from. */
  base: string;
  /**
   * Only while a move is under way: the folder the case is being moved from.
   * Written after "folder" and "base", and left out once the move is done.
   */
  moving_from?: string;
}

/** "case_index.json": case id -> folder, in placement order. */
export type CaseIndex = Record<string, CaseIndexEntry>;

export interface PaymentSummary {
  payment_id?: JsonValue;
  amount?: JsonValue;
  payment_date?: JsonValue;
  payment_mode?: JsonValue;
  is_void?: JsonValue;
  reconciliation_year?: JsonValue;
  reconciliation_month?: JsonValue;
}

export interface ReconciliationSummary {
  reconciliation_id?: JsonValue;
  from_year?: JsonValue;
  from_month?: JsonValue;
  to_year?: JsonValue;
  to_month?: JsonValue;
  amount?: JsonValue;
  revenue_stream?: JsonValue;
  created_at?: JsonValue;
}

export interface ConsultSummary {
  consult_id?: JsonValue;
  entry_date?: JsonValue;
  entry_type?: JsonValue;
  total_cases?: JsonValue;
  revenue?: JsonValue;
}

export interface HospitalTotals {
  total_payments: number;
  total_opd_revenue: number;
  total_ipd_revenue: number;
  total_consultations_revenue: number;
  grand_total: number;
}

/** One element of "hospitals" in "hospitals_summary.json". */
export interface HospitalSummary {
  hospital_id?: JsonValue;
  hospital_name?: JsonValue;
  payments: PaymentSummary[];
  reconciliations: ReconciliationSummary[];
  opd_ipd_consults: ConsultSummary[];
  summary: HospitalTotals;
}

/** "hospitals_summary.json". */
export interface HospitalsSummaryFile {
  hospitals: HospitalSummary[];
  backup_metadata: {
    downloaded_at: string;
    total_cases_backed_up: number;
    total_hospitals: number;
  };
}

/** "revenue_summary.json". */
export interface RevenueSummary {
  backup_metadata: { downloaded_at: string; source: 'supabase_rpc' };
  summary_metrics: JsonValue;
  monthly_breakdown: JsonValue;
  hospital_monthly_breakdown: JsonValue;
  previous_month_hospital_breakdown: JsonValue;
}
