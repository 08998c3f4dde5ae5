import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { CaseRecord } from '../backupFormat';
import { textOf } from '../caseEditor';
import { PENDING_EDIT_LIMIT } from '../syncControl';
import { PendingSyncBanner } from './Banners';
import { CaseCard } from './CaseCard';
import { caseMatches, galleryCount, loadGallery } from './gallery';
import { color, page } from './styles';
import { GRID_COLUMNS, GRID_GAP, useVisibleRows } from './useVisibleRows';

export interface CaseGalleryProps {
  backupFolder: string;
  syncingCaseIds: ReadonlySet<string>;
  pendingSyncCount: number;
  lastSynced: string | null;
  onSelectCase: (record: CaseRecord) => void;
}

/**
 * Reads the folder when shown, when the folder or the last-synced time changes,
 * and when the cases waiting for a background re-sync have all been backed up.
 * Of overlapping reads, the one started last decides the list.
 */
function useGalleryRecords(backupFolder: string, lastSynced: string | null, pendingSyncCount: number) {
  const [records, setRecords] = useState<CaseRecord[]>([]);
  const [loading, setLoading] = useState(true);
  const [resyncEnded, setResyncEnded] = useState(0);
  const pendingBefore = useRef(pendingSyncCount);
  const latestRead = useRef(0);

  useEffect(() => {
    if (pendingBefore.current > 0 && pendingSyncCount === 0) setResyncEnded((n) => n + 1);
    pendingBefore.current = pendingSyncCount;
  }, [pendingSyncCount]);

  useEffect(() => {
    const read = ++latestRead.current;
    void loadGallery(backupFolder).then((list) => {
      if (read !== latestRead.current) return;
      if (list) setRecords(list);
      setLoading(false);
    });
  }, [backupFolder, lastSynced, resyncEnded]);

  return { records, loading };
}

type Listed = { record: CaseRecord; key: number };

/** The matching cases in rows of four; only the rows near the view are drawn. */
function CaseGrid({ listed, render }: { listed: Listed[]; render: (item: Listed) => ReactNode }) {
  const rowCount = Math.ceil(listed.length / GRID_COLUMNS);
  const { gridRef, first, last, pitch } = useVisibleRows(rowCount);
  return (
    <div ref={gridRef} style={{ position: 'relative', height: Math.max(0, rowCount * pitch - GRID_GAP) }}>
      <div
        style={{
          position: 'absolute',
          top: first * pitch,
          left: 0,
          right: 0,
          display: 'grid',
          gridTemplateColumns: `repeat(${GRID_COLUMNS}, minmax(0, 1fr))`,
          gap: GRID_GAP,
        }}
      >
        {listed.slice(first * GRID_COLUMNS, last * GRID_COLUMNS).map(render)}
      </div>
    </div>
  );
}

export function CaseGallery({
  backupFolder,
  syncingCaseIds,
  pendingSyncCount,
  lastSynced,
  onSelectCase,
}: CaseGalleryProps) {
  const { records, loading } = useGalleryRecords(backupFolder, lastSynced, pendingSyncCount);
  const [search, setSearch] = useState('');
  // A card's key is its place in the list read, which the search does not change.
  const shown = useMemo(
    () => records.map((record, key) => ({ record, key })).filter(({ record }) => caseMatches(record, search)),
    [records, search],
  );

  return (
    <div style={page}>
      {pendingSyncCount >= PENDING_EDIT_LIMIT && <PendingSyncBanner />}
      <div style={{ display: 'flex', alignItems: 'center', gap: 16, marginBottom: 16, flexWrap: 'wrap' }}>
        <h1 style={{ fontSize: 20, fontWeight: 700, color: color('navy'), margin: 0 }}>
          Cases{!loading && ` ${galleryCount(shown.length, records.length)}`}
        </h1>
        <input
          type="search"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          placeholder="Search by name, hospital, date, diagnosis, procedure…"
          aria-label="Search cases"
          style={{
            flex: 1,
            maxWidth: 480,
            height: 36,
            padding: '0 12px',
            border: `1px solid ${color('border')}`,
            borderRadius: 6,
            background: color('white'),
            color: color('navy'),
          }}
        />
      </div>
      {loading ? (
        <p style={{ color: color('muted') }}>Loading cases…</p>
      ) : records.length === 0 ? (
        <p style={{ color: color('muted') }}>No cases found. Run a backup first.</p>
      ) : shown.length === 0 ? (
        <p style={{ color: color('muted') }}>No cases match "{search}".</p>
      ) : (
        <CaseGrid
          listed={shown}
          render={({ record, key }) => (
            <CaseCard
              key={key}
              caseData={record}
              backupFolder={backupFolder}
              displayName={textOf(record.patient_name)}
              isPending={syncingCaseIds.has(String(record.case_id))}
              onClick={() => onSelectCase(record)}
            />
          )}
        />
      )}
    </div>
  );
}
