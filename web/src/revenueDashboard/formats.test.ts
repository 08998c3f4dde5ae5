import { describe, expect, it } from 'vitest';
import { formatCount, formatMoney, shortPeriod } from './formats';

describe('formatCount', () => {
  it.each([
    [0, '0'],
    [null, '—'],
    [undefined, '—'],
    ['abc', '—'],
    [1234567, '12,34,567'],
    ['98765', '98,765'],
    [12.34567, '12.346'],
    [-1500, '-1,500'],
    ['', '0'],
  ])('%j → %s', (value, expected) => {
    expect(formatCount(value)).toBe(expected);
  });
});

describe('formatMoney', () => {
  it.each([
    // The examples the screen is built to.
    [999, '₹999'],
    [1000, '₹1.0K'],
    [150000, '₹1.5L'],
    [25000000, '₹2.5Cr'],
    [-5000, '₹-5.0K'],
    [0, '—'],
    [99950, '₹100.0K'],
    // Missing and unreadable amounts.
    [null, '—'],
    [undefined, '—'],
    ['n/a', '—'],
    ['0', '—'],
    // Below one thousand: the amount in Indian grouping, at most three decimals.
    [999.5, '₹999.5'],
    [-5, '₹-5'],
    ['250.125', '₹250.125'],
    // One decimal, rounded on the decimal value with halves away from zero.
    [1150, '₹1.2K'],
    [1250, '₹1.3K'],
    [-1250, '₹-1.3K'],
    [1049.99, '₹1.0K'],
    [12345678, '₹1.2Cr'],
    [9999999, '₹100.0L'],
    [123456789012, '₹12345.7Cr'],
    ['250000', '₹2.5L'],
  ])('%j → %s', (value, expected) => {
    expect(formatMoney(value)).toBe(expected);
  });
});

describe('shortPeriod', () => {
  it.each([
    ['January 2025', "Jan'25"],
    ['May 2025', "May'25"],
    ['Sept_x 1999', "Sep'99"],
    ['2025', '2025'],
    ['2025-00', '2025-0'],
    ['', ''],
    ['Jan 25', 'Jan 25'],
    ['März 2025', 'März 2'],
    ['January  2025', 'Januar'],
  ])('%j → %j', (label, expected) => {
    expect(shortPeriod(label)).toBe(expected);
  });
});
