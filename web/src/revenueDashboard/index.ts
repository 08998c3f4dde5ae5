export { RevenueScreen } from './RevenueScreen';
export { DonutChart } from './DonutChart';
export { BarChart } from './BarChart';
export {
  detectMetricColumns,
  findColumn,
  findHospitalColumn,
  foldRows,
  groupByPeriod,
  idColumns,
  periodColumns,
  periodLabel,
  toNum,
  type MetricColumns,
  type PeriodGroup,
  type RevenueRow,
} from './figures';
export { formatCount, formatMoney, shortPeriod } from './formats';
export { metricLabels, seriesColours } from './dashboard';
