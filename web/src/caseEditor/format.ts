// How the field table and the gallery show values.

const CALENDAR_DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

// Making a formatter costs far more than using one; a gallery formats thousands of dates.
const formatters = new Map<string, Intl.DateTimeFormat>();

function formatterFor(locale: string | undefined, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = JSON.stringify([locale ?? null, options]);
  let formatter = formatters.get(key);
  if (!formatter) {
    formatter = new Intl.DateTimeFormat(locale, { ...options, timeZone: 'UTC' });
    formatters.set(key, formatter);
  }
  return formatter;
}

/**
 * A year-month-day date in the user's locale, the same day in every time zone.
 * Text of another form is shown as it is.
 */
export function formatCalendarDate(text: string, options: Intl.DateTimeFormatOptions, locale?: string): string {
  const m = CALENDAR_DATE.exec(text);
  if (!m) return text;
  const time = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  if (Number.isNaN(time)) return text;
  return formatterFor(locale, options).format(time);
}

export const MEDIUM_DATE: Intl.DateTimeFormatOptions = { dateStyle: 'medium' };
export const LONG_DATE: Intl.DateTimeFormatOptions = { day: 'numeric', month: 'long', year: 'numeric' };

export const formatFee = (fee: number): string => '₹' + fee.toLocaleString('en-IN', { maximumFractionDigits: 3 });

export const formatAge = (age: number): string => `${age} yrs`;
