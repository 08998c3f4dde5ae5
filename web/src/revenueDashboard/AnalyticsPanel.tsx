import type { CSSProperties, ReactNode } from 'react';
import { colour } from '../appShell/colourPalette';
import { BarChart } from './BarChart';
import { DonutChart } from './DonutChart';
import { metricLabels, type Bar, type ChartWindow, type Donut, type DonutMetric } from './dashboard';
import type { PeriodGroup } from './figures';
import { shortPeriod } from './formats';

export interface BarCard {
  title: string;
  bars: Bar[];
  color: string;
  formatValue?: (n: number) => string;
}

const card: CSSProperties = {
  background: colour.mint,
  border: `1px solid ${colour.border}`,
  borderRadius: 10,
  padding: 12,
  marginBottom: 12,
};

const cardTitle: CSSProperties = { fontWeight: 700, color: colour.navy, fontSize: 13 };

function Pill({
  selected,
  selectedBackground,
  onClick,
  children,
  uppercase = false,
}: {
  selected: boolean;
  selectedBackground: string;
  onClick: () => void;
  children: ReactNode;
  uppercase?: boolean;
}) {
  return (
    <button
      type="button"
      aria-pressed={selected}
      onClick={onClick}
      style={{
        border: `1px solid ${selected ? selectedBackground : colour.border}`,
        background: selected ? selectedBackground : colour.white,
        color: selected ? colour.white : colour.navy,
        borderRadius: 999,
        padding: '3px 10px',
        minHeight: 22,
        fontSize: 11,
        fontWeight: 600,
        cursor: 'pointer',
        textTransform: uppercase ? 'uppercase' : undefined,
      }}
    >
      {children}
    </button>
  );
}

const pillRow: CSSProperties = { display: 'flex', flexWrap: 'wrap', gap: 6, marginTop: 8 };

export function DonutCard({
  donut,
  years,
  selectedYear,
  onSelectYear,
  periods,
  selectedPeriod,
  onSelectPeriod,
  showMetrics,
  metric,
  onSelectMetric,
}: {
  donut: Donut;
  years: string[];
  selectedYear: string | null;
  onSelectYear: (year: string) => void;
  periods: PeriodGroup[];
  selectedPeriod: string | null;
  onSelectPeriod: (sortKey: string) => void;
  showMetrics: boolean;
  metric: DonutMetric;
  onSelectMetric: (metric: DonutMetric) => void;
}) {
  return (
    <section style={card} aria-label="Donut chart">
      <div style={cardTitle}>{donut.title}</div>
      {years.length > 1 && (
        <div style={pillRow} data-pills="years">
          {years.map((y) => (
            <Pill
              key={y}
              selected={y === selectedYear}
              selectedBackground={colour.navy}
              onClick={() => onSelectYear(y)}
            >
              {y}
            </Pill>
          ))}
        </div>
      )}
      <div style={pillRow} data-pills="periods">
        {periods.map((p) => (
          <Pill
            key={p.sortKey}
            selected={p.sortKey !== '' && p.sortKey === selectedPeriod}
            selectedBackground={colour.teal}
            onClick={() => onSelectPeriod(p.sortKey)}
          >
            {shortPeriod(p.label)}
          </Pill>
        ))}
      </div>
      {showMetrics && (
        <div style={pillRow} data-pills="metrics">
          {metricLabels.map((m) => (
            <Pill
              key={m.metric}
              selected={m.metric === metric}
              selectedBackground={colour.navy}
              onClick={() => onSelectMetric(m.metric)}
              uppercase
            >
              {m.label}
            </Pill>
          ))}
        </div>
      )}
      <div style={{ maxWidth: 230, margin: '10px auto 0' }}>
        <DonutChart segments={donut.segments} centerLabel={donut.centerLabel} centerValue={donut.centerValue} />
      </div>
      <ul style={{ listStyle: 'none', margin: '8px 0 0', padding: 0 }} aria-label="Legend">
        {donut.segments.map((s, i) => (
          <li key={i} style={{ display: 'flex', alignItems: 'center', gap: 8, fontSize: 12, padding: '2px 0' }}>
            <span style={{ width: 10, height: 10, flex: '0 0 10px', background: s.color }} />
            <span
              style={{
                flex: 1,
                minWidth: 0,
                overflow: 'hidden',
                textOverflow: 'ellipsis',
                whiteSpace: 'nowrap',
                color: colour.muted,
              }}
            >
              {s.label}
            </span>
            <span style={{ fontWeight: 700, color: colour.navy }}>{donut.formatValue(s.value)}</span>
          </li>
        ))}
      </ul>
    </section>
  );
}

function StepButton({
  label,
  title,
  enabled,
  onClick,
}: {
  label: string;
  title: string;
  enabled: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      aria-label={title}
      disabled={!enabled}
      onClick={onClick}
      style={{
        width: 22,
        height: 22,
        padding: 0,
        lineHeight: '20px',
        borderRadius: 6,
        border: `1px solid ${colour.border}`,
        background: enabled ? colour.white : colour.mint,
        color: enabled ? colour.navy : '#CBD5E0',
        cursor: enabled ? 'pointer' : 'default',
      }}
    >
      {label}
    </button>
  );
}

export function BarChartCard({
  chart,
  view,
  onOlder,
  onNewer,
}: {
  chart: BarCard;
  view: ChartWindow;
  onOlder: () => void;
  onNewer: () => void;
}) {
  return (
    <section style={card} aria-label={chart.title}>
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', marginBottom: 8 }}>
        <span style={cardTitle}>{chart.title}</span>
        <span style={{ display: 'flex', gap: 4 }}>
          <StepButton label="‹" title="Older periods" enabled={view.canGoOlder} onClick={onOlder} />
          <StepButton label="›" title="Newer periods" enabled={view.canGoNewer} onClick={onNewer} />
        </span>
      </div>
      <BarChart data={chart.bars} color={chart.color} formatValue={chart.formatValue} />
    </section>
  );
}
