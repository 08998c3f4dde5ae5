import { useState } from 'react';
import type { Bar } from './dashboard';
import { BARS, barBoxes } from './chartGeometry';
import { formatCount } from './formats';

const FAINT = '#90A4AE';
const INK = '#1A237E';

export function BarChart({
  data,
  color,
  formatValue = formatCount,
}: {
  data: Bar[];
  color: string;
  formatValue?: (n: number) => string;
}) {
  const [hovered, setHovered] = useState<number | null>(null);
  if (data.length === 0) {
    return (
      <div
        data-chart="bars"
        style={{
          height: 90,
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          fontSize: 11,
          color: FAINT,
        }}
      >
        No data
      </div>
    );
  }
  const boxes = barBoxes(data);
  const shown = hovered !== null && hovered < boxes.length ? hovered : null;
  return (
    <svg
      viewBox={`0 0 ${BARS.width} ${BARS.height}`}
      width="100%"
      overflow="visible"
      style={{ overflow: 'visible', display: 'block' }}
      data-chart="bars"
    >
      {boxes.map((b, i) => (
        <g key={i}>
          <rect
            x={b.x}
            y={b.y}
            width={b.width}
            height={b.height}
            rx={2}
            fill={color}
            opacity={shown === i ? 1 : 0.72}
            onMouseEnter={() => setHovered(i)}
            onMouseLeave={() => setHovered((h) => (h === i ? null : h))}
          />
          <text x={b.centre} y={BARS.labelY} textAnchor="middle" fontSize={8} fill={FAINT}>
            {data[i].label}
          </text>
        </g>
      ))}
      {shown !== null && (
        <text
          x={boxes[shown].valueX}
          y={boxes[shown].valueY}
          textAnchor="middle"
          fontSize={9}
          fontWeight="bold"
          fill={INK}
          className="chart-ink"
          pointerEvents="none"
          data-hover-value=""
        >
          {formatValue(data[shown].value)}
        </text>
      )}
    </svg>
  );
}
