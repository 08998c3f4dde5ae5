import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';
import { importBoundaries } from './lint/importBoundaries.js';

const modules = readdirSync(join(import.meta.dirname, 'src'), { withFileTypes: true })
  .filter((entry) => entry.isDirectory())
  .map((entry) => entry.name);

export default tseslint.config(
  { ignores: ['node_modules/', 'dist/'] },
  js.configs.recommended,
  tseslint.configs.recommendedTypeChecked,
  {
    languageOptions: {
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      // Commands reject with the native side's error text, a string, and callers show it as it is.
      '@typescript-eslint/only-throw-error': 'off',
      '@typescript-eslint/prefer-promise-reject-errors': 'off',
      // Async functions without await implement Promise-returning interfaces: a throw in them must reject.
      '@typescript-eslint/require-await': 'off',
      // Backend rows are JSON typed unknown; String() is how their scalar ids become keys.
      '@typescript-eslint/no-base-to-string': 'off',
      // React ignores what an event handler returns, so handlers may be async.
      '@typescript-eslint/no-misused-promises': ['error', { checksVoidReturn: { attributes: false } }],
      // As TypeScript's noUnusedParameters: a leading underscore marks a parameter kept for its position.
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
    },
  },
  {
    files: ['**/*.{ts,tsx}'],
    ...reactHooks.configs.flat.recommended,
    rules: {
      ...reactHooks.configs.flat.recommended.rules,
      'react-hooks/exhaustive-deps': 'error',
      // Hooks keep their newest props in a ref written during render, for callbacks that outlive the render.
      'react-hooks/refs': 'off',
      // Screens load their data from an effect and show a busy state while it runs.
      'react-hooks/set-state-in-effect': 'off',
    },
  },
  ...importBoundaries(modules),
  {
    files: ['**/*.js'],
    ...tseslint.configs.disableTypeChecked,
  },
);
