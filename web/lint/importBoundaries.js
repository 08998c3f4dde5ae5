// Import rules between the module folders of src/, as no-restricted-imports settings:
// - a module imports another only through its index.ts, except the shared layer (bridge/ and the theme colours);
// - bridge/ and backupFormat/ import no other module but the shared layer;
// - product code imports no test support (src/testing/).

const sharedFiles = { bridge: ['*'], appShell: ['colourPalette'] };
// Test support that still sits in a product folder: tests may import it, product code may not.
const testSupportInProductFolders = { backupRun: ['testHarness', 'crashWorker'] };
const isolated = ['bridge', 'backupFormat'];

const internalsOf = (openFiles) => (module) => ({
  group: [`**/${module}/**`, ...(openFiles[module] ?? []).map((file) => `!**/${module}/${file}`)],
  message: `import ${module} through its index.ts.`,
});

const wholeOf = (importer) => (module) => ({
  group: [`**/${module}`, `**/${module}/**`],
  message: `${importer}/ imports no other module.`,
});

const noTestSupport = {
  group: [
    '**/testing',
    '**/testing/**',
    ...Object.values(testSupportInProductFolders).flatMap((files) => files.map((file) => `**/${file}`)),
  ],
  message: 'product code imports no test support.',
};

function patternsFor(importer, features, openFiles) {
  const others = features.filter((module) => module !== importer);
  if (!isolated.includes(importer)) return others.map(internalsOf(openFiles));
  return others.filter((module) => !sharedFiles[module]?.includes('*')).map(wholeOf(importer));
}

const restrict = (patterns) => ({ 'no-restricted-imports': ['error', { patterns }] });

/** Flat-config blocks for the folders under src/ (`modules`, their names). */
export function importBoundaries(modules) {
  const features = modules.filter((module) => module !== 'testing');
  const openToTests = { ...sharedFiles };
  for (const [module, files] of Object.entries(testSupportInProductFolders)) {
    openToTests[module] = [...(openToTests[module] ?? []), ...files];
  }
  const blocks = [
    { files: ['src/*.{ts,tsx}'], rules: restrict([...features.map(internalsOf(sharedFiles)), noTestSupport]) },
  ];
  for (const importer of features) {
    const supportHere = (testSupportInProductFolders[importer] ?? []).map((file) => `src/${importer}/${file}.ts`);
    blocks.push({
      files: [`src/${importer}/**/*.{ts,tsx}`],
      rules: restrict([...patternsFor(importer, features, sharedFiles), noTestSupport]),
    });
    blocks.push({
      files: [`src/${importer}/**/*.test.{ts,tsx}`, ...supportHere],
      rules: restrict(patternsFor(importer, features, openToTests)),
    });
  }
  return blocks;
}
