import { describe, expect, it } from 'vitest';
import { formatJson } from './json';

describe('backup JSON form', () => {
  it('indents by two spaces, one member a line, with no final line end', () => {
    const text = formatJson({ a: 1, b: [true, null, 'x'], c: { d: [], e: {} } });
    expect(text).toBe(
      '{\n  "a": 1,\n  "b": [\n    true,\n    null,\n    "x"\n  ],\n  "c": {\n    "d": [],\n    "e": {}\n  }\n}',
    );
  });

  it.each([
    [1500, '1500'],
    [1500.5, '1500.5'],
    [Number('1500.50'), '1500.5'],
    [0, '0'],
    [-0, '0'],
    [12.5, '12.5'],
    [0.1 + 0.2, '0.30000000000000004'],
    [1e21, '1000000000000000000000'],
    [-2e22, '-20000000000000000000000'],
    [123456789012, '123456789012'],
    [1.5e-7, '1.5e-7'],
  ])('writes the number %d as %s', (n, text) => {
    expect(formatJson(n)).toBe(text);
    expect(JSON.parse(text)).toBe(n === 0 ? 0 : n);
  });

  it.each([
    ['quote " and backslash \\', '"quote \\" and backslash \\\\"'],
    ['\b\t\n\f\r', '"\\b\\t\\n\\f\\r"'],
    ['\u0000\u0001\u001f', '"\\u0000\\u0001\\u001f"'],
    ['a/b', '"a/b"'],
    ['₹ Ünïcödé 膝 😀', '"₹ Ünïcödé 膝 😀"'],
    ['\u007f\u2028', '"\u007f\u2028"'],
  ])('escapes %j as %s', (s, text) => {
    expect(formatJson(s)).toBe(text);
  });

  it('leaves out absent members and keeps member order, for maps too', () => {
    expect(formatJson({ z: 1, a: undefined, m: 2 })).toBe('{\n  "z": 1,\n  "m": 2\n}');
    const index = new Map([
      ['b', { folder: 'B', base: 'B' }],
      ['10', { folder: 'T', base: 'T' }],
    ]);
    expect(formatJson(index)).toBe(
      '{\n  "b": {\n    "folder": "B",\n    "base": "B"\n  },\n  "10": {\n    "folder": "T",\n    "base": "T"\n  }\n}',
    );
  });
});
