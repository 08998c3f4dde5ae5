import { afterEach, describe, expect, it } from 'vitest';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { invoke, setTransport } from './index';
import * as fs from './fs';
import { createNodeHost } from '../testing/nodeHost';

describe('bridge', () => {
  afterEach(() => setTransport(null));

  it('rejects when no native side is present', () => {
    expect(() => invoke('list_cases')).toThrow('no native bridge');
  });

  it('routes file commands to the transport', async () => {
    const root = mkdtempSync(join(tmpdir(), 'bridge-'));
    setTransport(createNodeHost(root));
    await fs.writeFile(join(root, 'a.bin'), new Uint8Array([1, 2, 3]));
    await fs.writeTextFile(join(root, 'b.json'), '{"x":1}');
    expect([...readFileSync(join(root, 'a.bin'))]).toEqual([1, 2, 3]);
    expect(await fs.readTextFile(join(root, 'b.json'))).toBe('{"x":1}');
    expect((await fs.readDir(root)).map((e) => e.name).sort()).toEqual(['a.bin', 'b.json']);
  });
});
