// Import rules between the module folders of src/, as no-restricted-imports settings:
// - a module imports another only through its index.ts, except the shared layer (bridge/ and the theme colours);
// - bridge/ and backupFormat/ import no other module but the shared layer;
// - product code imports no test support (src/testing/).

const sharedFiles = { bridge: ['*'], appShell: ['colourPalette'] };
const isolated = ['bridge', 'backupFormat'];

const internalsOf = (module) => ({
  group: [`**/${module}/**`, ...(sharedFiles[module] ?? []).map((file) => `!**/${module}/${file}`)],
  message: `import ${module} through its index.ts.`,
});

const wholeOf = (importer) => (module) => ({
  group: [`**/${module}`, `**/${module}/**`],
  message: `${importer}/ imports no other module.`,
});

const noTestSupport = { group: ['**/testing', '**/testing/**'], message: 'product code imports no test support.' };

function patternsFor(importer, features) {
  const others = features.filter((module) => module !== importer);
  if (!isolated.includes(importer)) return others.map(internalsOf);
  return others.filter((module) => !sharedFiles[module]?.includes('*')).map(wholeOf(importer));
}

const restrict = (patterns) => ({ 'no-restricted-imports': ['error', { patterns }] });

/** Flat-config blocks for the folders under src/ (`modules`, their names). */
export function importBoundaries(modules) {
  const features = modules.filter((module) => module !== 'testing');
  const blocks = [{ files: ['src/*.{ts,tsx}'], rules: restrict([...features.map(internalsOf), noTestSupport]) }];
  for (const importer of features) {
    const patterns = patternsFor(importer, features);
    blocks.push({ files: [`src/${importer}/**/*.{ts,tsx}`], rules: restrict([...patterns, noTestSupport]) });
    blocks.push({ files: [`src/${importer}/**/*.test.{ts,tsx}`], rules: restrict(patterns) });
  }
  return blocks;
}
