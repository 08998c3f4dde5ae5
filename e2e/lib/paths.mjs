// Where the suite finds the application, its helper and where it writes results.
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const e2eDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const rootDir = resolve(e2eDir, '..');
export const buildDir = process.env.KAVLOR_BUILD_DIR ?? join(rootDir, 'build');
export const appBinary = process.env.KAVLOR_APP ?? join(buildDir, 'desktop', 'kavlor-desktop');
export const helperBinary = process.env.KAVLOR_E2E_HELPER ?? join(buildDir, 'e2e', 'helper', 'kavlor-e2e-helper');
export const hangLibrary = join(buildDir, 'e2e', 'helper', 'libkavlor-e2e-hang.so');
export const resultsDir = join(process.env.KAVLOR_TEST_RESULTS ?? join(rootDir, 'test-results'), 'e2e');
