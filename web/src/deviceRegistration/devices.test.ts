import { describe, expect, it } from 'vitest';
import { sameDeviceId } from './devices';

const id = '3f2a9c1e-8b4d-4e6f-a012-3456789abcde';

describe('device ids', () => {
  it.each([
    ['the same UUID', id, id, true],
    ['a UUID in capitals', id, id.toUpperCase(), true],
    ['a UUID without hyphens', id, id.replaceAll('-', ''), true],
    ['a UUID in braces', id, `{${id.toUpperCase()}}`, true],
    ['another UUID', id, '3f2a9c1e-8b4d-4e6f-a012-3456789abcdf', false],
    ['hyphens out of place', id, '3f2a9c1e8-b4d-4e6f-a012-3456789abcde', false],
    ['a text that is no UUID, as it is', 'dev-this', 'dev-this', true],
    ['a text that is no UUID, in capitals', 'dev-this', 'DEV-THIS', false],
  ])('compares %s', (_name, a, b, same) => {
    expect([sameDeviceId(a, b), sameDeviceId(b, a)]).toEqual([same, same]);
  });
});
