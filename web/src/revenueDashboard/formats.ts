// Counts, rupee amounts and short period labels of the revenue screen.
import { toNum } from './figures';

export const NONE = '—';

const indian = new Intl.NumberFormat('en-IN', { maximumFractionDigits: 3 });

/** A number in Indian digit grouping (12,34,567), at most three decimals. */
export const indianNumber = (n: number): string => indian.format(n);

export function formatCount(value: unknown): string {
  if (value === null || value === undefined) return NONE;
  const n = toNum(value);
  return n === undefined ? NONE : indianNumber(n);
}

const moneyUnits = [
  { size: 10_000_000, suffix: 'Cr' },
  { size: 100_000, suffix: 'L' },
  { size: 1_000, suffix: 'K' },
] as const;

/**
 * "₹" and the amount: from one thousand up in thousands, lakhs or crores with
 * one decimal (the unit is chosen before rounding, halves round away from
 * zero on the decimal value); zero, missing or non-numeric amounts "—".
 */
export function formatMoney(value: unknown): string {
  if (value === null || value === undefined) return NONE;
  const n = toNum(value);
  if (n === undefined || n === 0) return NONE;
  const magnitude = Math.abs(n);
  const unit = moneyUnits.find((u) => magnitude >= u.size);
  if (!unit) return `₹${indianNumber(n)}`;
  // Scaling by ten before dividing keeps whole amounts exact, so 1,150 is 11.5 tenths, not 11.4999….
  const tenths = Math.round((magnitude * 10) / unit.size);
  const text = `${Math.floor(tenths / 10)}.${tenths % 10}`;
  return `₹${n < 0 ? '-' : ''}${text}${unit.suffix}`;
}

const MONTH_AND_YEAR = /^(\w{3})\w* (\d{4})$/;

/** "January 2025" → "Jan'25"; anything else its first six characters. */
export function shortPeriod(label: string): string {
  const m = MONTH_AND_YEAR.exec(label);
  if (m) return `${m[1]}'${m[2].slice(2)}`;
  return Array.from(label).slice(0, 6).join('');
}
