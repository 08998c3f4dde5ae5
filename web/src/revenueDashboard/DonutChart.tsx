import type { DonutSegment } from './dashboard';
import { DONUT, DONUT_CIRCUMFERENCE, donutArcs } from './chartGeometry';

const FAINT = '#90A4AE';
const INK = '#1A237E';

export function DonutChart({
  segments,
  centerLabel,
  centerValue,
}: {
  segments: DonutSegment[];
  centerLabel: string;
  centerValue: string;
}) {
  const arcs = donutArcs(segments);
  const { centre, radius, ringWidth, size } = DONUT;
  const ring = { cx: centre, cy: centre, r: radius, fill: 'none', strokeWidth: ringWidth };
  return (
    <svg viewBox={`0 0 ${size} ${size}`} width="100%" role="img" aria-label={centerLabel} data-chart="donut">
      <circle {...ring} stroke="#ECEFF1" />
      {arcs.map((a, i) => (
        // A dash of the arc's length on a ring turned so that its path starts at the top and runs clockwise.
        <circle
          key={i}
          {...ring}
          stroke={a.color}
          strokeDasharray={`${a.length} ${DONUT_CIRCUMFERENCE - a.length}`}
          strokeDashoffset={-a.start}
          transform={`rotate(-90 ${centre} ${centre})`}
          data-arc=""
        />
      ))}
      {arcs.length === 0 ? (
        <text x={centre} y={107} textAnchor="middle" fontSize={11} fill={FAINT}>
          No data
        </text>
      ) : (
        <>
          <text x={centre} y={91} textAnchor="middle" fontSize={9} fill={FAINT}>
            {centerLabel.toUpperCase()}
          </text>
          <text x={centre} y={115} textAnchor="middle" fontSize={20} fontWeight="bold" fill={INK} className="chart-ink">
            {centerValue}
          </text>
        </>
      )}
    </svg>
  );
}
