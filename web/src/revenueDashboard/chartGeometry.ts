// Geometry of the two analytics charts, in the units of their drawing areas.
import type { Bar, DonutSegment } from './dashboard';

export const DONUT = { size: 200, centre: 100, radius: 72, ringWidth: 24 } as const;
export const DONUT_CIRCUMFERENCE = 2 * Math.PI * DONUT.radius;

export const BARS = {
  width: 300,
  height: 96,
  left: 2,
  plotWidth: 296,
  top: 18,
  baseline: 80,
  plotHeight: 62,
  labelY: 95,
  valueMinX: 32,
  valueMaxX: 268,
} as const;

export interface DonutArc {
  color: string;
  /** Length along the ring. */
  length: number;
  /** Where the arc starts, measured clockwise from the top along the ring. */
  start: number;
}

const positive = (v: number) => (Number.isFinite(v) && v > 0 ? v : 0);

/** The arcs of the segments that take part of the ring, one after the other clockwise from the top. */
export function donutArcs(segments: readonly DonutSegment[]): DonutArc[] {
  const total = segments.reduce((s, x) => s + positive(x.value), 0);
  if (total === 0) return [];
  const arcs: DonutArc[] = [];
  let start = 0;
  for (const s of segments) {
    const length = (positive(s.value) / total) * DONUT_CIRCUMFERENCE;
    if (length > 0) arcs.push({ color: s.color, length, start });
    start += length;
  }
  return arcs;
}

export interface BarBox {
  x: number;
  y: number;
  width: number;
  height: number;
  /** Centre of the bar's slot, where its label stands. */
  centre: number;
  /** Where the hover value stands: centred on the bar, kept inside the plot's margins. */
  valueX: number;
  valueY: number;
}

export function barBoxes(bars: readonly Bar[]): BarBox[] {
  if (bars.length === 0) return [];
  const finite = (v: number) => (Number.isFinite(v) ? v : 0);
  const max = Math.max(1, ...bars.map((b) => finite(b.value)));
  const slot = BARS.plotWidth / bars.length;
  const width = Math.max(4, slot - 3);
  return bars.map((b, i) => {
    const centre = BARS.left + slot * i + slot / 2;
    const height = Math.max(2, (finite(b.value) / max) * BARS.plotHeight);
    const y = BARS.baseline - height;
    return {
      x: centre - width / 2,
      y,
      width,
      height,
      centre,
      valueX: Math.min(BARS.valueMaxX, Math.max(BARS.valueMinX, centre)),
      valueY: y - 4,
    };
  });
}
