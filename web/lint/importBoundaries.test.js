import { Linter } from 'eslint';
import { describe, expect, it } from 'vitest';
import { importBoundaries } from './importBoundaries.js';

const modules = ['appShell', 'backupFormat', 'backupRun', 'bridge', 'caseEditor', 'syncControl', 'testing'];
const linter = new Linter({ configType: 'flat', cwd: '/web' });
const config = [{ files: ['src/**/*.{ts,tsx}'] }, ...importBoundaries(modules)];

const messagesFor = (file, specifier) =>
  linter.verify(`import '${specifier}';\n`, config, { filename: `/web/src/${file}` }).map((m) => m.message);

describe('import boundaries', () => {
  it.each([
    ['syncControl/rules.ts', '../caseEditor'],
    ['syncControl/rules.ts', '../bridge/fs'],
    ['syncControl/rules.ts', '../appShell/colourPalette'],
    ['syncControl/sub/deep.ts', '../../caseEditor'],
    ['syncControl/rules.ts', './progress'],
    ['backupFormat/readers.ts', '../bridge/fs'],
    ['syncControl/rules.test.ts', '../testing/nodeHost'],
    ['testing/backupHarness.ts', '../backupRun/run'],
    ['testing/caseStandin.ts', '../caseEditor/saves'],
    ['config.ts', '../bridge'],
  ])('lets %s import %s', (file, specifier) => {
    expect(messagesFor(file, specifier)).toEqual([]);
  });

  it.each([
    ['syncControl/rules.ts', '../caseEditor/rules', 'import caseEditor through its index.ts.'],
    ['syncControl/sub/deep.ts', '../../caseEditor/rules', 'import caseEditor through its index.ts.'],
    ['syncControl/rules.test.ts', '../caseEditor/rules', 'import caseEditor through its index.ts.'],
    ['syncControl/rules.ts', '../appShell/theme', 'import appShell through its index.ts.'],
    ['main.tsx', './caseEditor/rules', 'import caseEditor through its index.ts.'],
    ['bridge/fs.ts', '../caseEditor', 'bridge/ imports no other module.'],
    ['backupFormat/readers.ts', '../backupRun/types', 'backupFormat/ imports no other module.'],
    ['syncControl/rules.ts', '../testing/nodeHost', 'product code imports no test support.'],
    ['main.tsx', './testing', 'product code imports no test support.'],
    ['backupRun/run.ts', '../testing/backupHarness', 'product code imports no test support.'],
  ])('keeps %s from importing %s', (file, specifier, message) => {
    expect(messagesFor(file, specifier).join('\n')).toContain(message);
  });
});
