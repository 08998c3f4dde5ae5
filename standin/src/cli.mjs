#!/usr/bin/env node
// Runs the stand-in until interrupted:
//   node src/cli.mjs [--port 54321] [--storage-port 54322] [--seed 1] [--size demo]
//                    [--email ADDRESS] [--password TEXT] [--max-rows N] [--token-lifetime SECONDS]
// Prints the addresses and the demo accounts' e-mail and password, then one "ready" line.

import { parseArgs } from 'node:util';
import { startStandin } from './index.mjs';

function integer(value, name) {
  if (value === undefined) return undefined;
  if (!/^\d+$/.test(value)) {
    console.error(`--${name} expects a whole number, got "${value}"`);
    process.exit(2);
  }
  return Number(value);
}

let parsed;
try {
  parsed = parseArgs({
    options: {
      port: { type: 'string', default: '54321' },
      'storage-port': { type: 'string', default: '54322' },
      seed: { type: 'string', default: '1' },
      size: { type: 'string', default: 'demo' },
      email: { type: 'string' },
      password: { type: 'string' },
      'max-rows': { type: 'string' },
      'token-lifetime': { type: 'string' },
      help: { type: 'boolean', short: 'h' },
    },
    strict: true,
  }).values;
} catch (error) {
  console.error(error.message);
  process.exit(2);
}

if (parsed.help) {
  console.log(
    'usage: node src/cli.mjs [--port N] [--storage-port N] [--seed N] [--size small|demo|large]\n' +
      '                        [--email ADDRESS] [--password TEXT] [--max-rows N] [--token-lifetime SECONDS]',
  );
  process.exit(0);
}
if (!['small', 'demo', 'large', 'empty'].includes(parsed.size)) {
  console.error(`--size must be small, demo, large or empty, got "${parsed.size}"`);
  process.exit(2);
}

const options = {
  port: integer(parsed.port, 'port'),
  storagePort: integer(parsed['storage-port'], 'storage-port'),
  seed: integer(parsed.seed, 'seed'),
  size: parsed.size,
  email: parsed.email,
  password: parsed.password,
};
const maxRows = integer(parsed['max-rows'], 'max-rows');
if (maxRows !== undefined) options.maxRows = maxRows;
const tokenLifetime = integer(parsed['token-lifetime'], 'token-lifetime');
if (tokenLifetime !== undefined) options.tokenLifetimeSeconds = tokenLifetime;

if (parsed.size === 'large') console.log('preparing the large media set (made once, then cached)…');
let standin;
try {
  standin = await startStandin(options);
} catch (error) {
  console.error(`stand-in could not start: ${error.message}`);
  process.exit(1);
}

console.log(`backend:        ${standin.url}`);
console.log(`object storage: ${standin.storageUrl}`);
console.log(`anon key:       ${standin.anonKey}`);
for (const [index, account] of standin.accounts.entries()) {
  console.log(`${index === 0 ? 'demo account: ' : 'other account:'}  ${account.email}  password: ${account.password}`);
}
console.log('ready');

let stopping = false;
async function stop() {
  if (stopping) return;
  stopping = true;
  await standin.close();
  process.exit(0);
}
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
