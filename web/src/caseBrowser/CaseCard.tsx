import type { CaseRecord } from '../backupFormat';
import { formatCalendarDate, MEDIUM_DATE, namesOf, textOf } from '../caseEditor';
import { coverSrc } from './media';
import { color } from './styles';

export interface CaseCardProps {
  caseData: CaseRecord;
  backupFolder: string;
  displayName: string | null;
  isPending: boolean;
  onClick: () => void;
}

const noWrap = { overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' } as const;
const line = { fontSize: 10, color: color('hint'), ...noWrap } as const;

const pendingBadge = {
  position: 'absolute',
  top: '50%',
  left: '50%',
  transform: 'translate(-50%, -50%)',
  fontSize: 11,
  fontWeight: 600,
  color: '#92681a',
  background: 'rgba(255,251,234,0.92)',
  borderRadius: 999,
  padding: '3px 10px',
} as const;

export function CaseCard({ caseData, backupFolder, displayName, isPending, onClick }: CaseCardProps) {
  const cover = coverSrc(backupFolder, caseData);
  const date = textOf(caseData.case_date);
  const clickable = !isPending;
  return (
    <div
      data-testid="case-card"
      data-case-id={String(caseData.case_id)}
      role={clickable ? 'button' : undefined}
      tabIndex={clickable ? 0 : undefined}
      aria-disabled={isPending || undefined}
      onClick={clickable ? onClick : undefined}
      onKeyDown={
        clickable
          ? (e) => {
              if (e.key !== 'Enter' && e.key !== ' ') return;
              e.preventDefault(); // Space would scroll the page
              onClick();
            }
          : undefined
      }
      style={{
        position: 'relative',
        background: color('white'),
        border: `1px solid ${color('border')}`,
        borderRadius: 6,
        overflow: 'hidden',
        cursor: clickable ? 'pointer' : 'default',
      }}
    >
      <div style={{ opacity: isPending ? 0.45 : 1 }}>
        <div
          style={{
            aspectRatio: '4 / 3',
            background: color('mint'),
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
          }}
        >
          {cover === null ? (
            <span style={{ fontSize: 28, color: color('hint') }}>—</span>
          ) : (
            <img
              src={cover || undefined}
              alt=""
              loading="lazy"
              decoding="async"
              style={{ width: '100%', height: '100%', objectFit: 'cover', display: 'block' }}
            />
          )}
        </div>
        <div style={{ padding: '8px 10px', display: 'grid', gap: 2 }}>
          <div style={{ fontSize: 13, fontWeight: 600, color: color('navy'), ...noWrap }}>
            {displayName ?? 'Unknown'}
          </div>
          <div style={line}>{namesOf(caseData.diagnoses)[0] ?? '—'}</div>
          <div style={line}>{namesOf(caseData.procedures)[0] ?? '—'}</div>
          <div style={line}>{date === null ? '—' : formatCalendarDate(date, MEDIUM_DATE)}</div>
        </div>
      </div>
      {isPending && <span style={pendingBadge}>Syncing…</span>}
    </div>
  );
}
