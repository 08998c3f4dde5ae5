import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';

const cli = fileURLToPath(new URL('../src/cli.mjs', import.meta.url));

function runCli(args) {
  const child = spawn(process.execPath, [cli, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  return { child, output: () => output };
}

describe('command line', () => {
  it('prints the addresses and the demo account, serves sign-in and stops on SIGTERM', async () => {
    const { child, output } = runCli(['--port', '0', '--storage-port', '0', '--size', 'small', '--seed', '4', '--password', 'demo-password-1']);
    while (!/^ready$/m.test(output())) {
      assert.equal(child.exitCode, null, output());
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    const url = /^backend:\s+(\S+)$/m.exec(output())[1];
    const [, email, password] = /^demo account:\s+(\S+)\s+password: (\S+)$/m.exec(output());
    assert.equal(password, 'demo-password-1');
    const answer = await fetch(`${url}/auth/v1/token?grant_type=password`, {
      method: 'POST',
      headers: { apikey: 'standin-anon-key', 'Content-Type': 'application/json' },
      body: JSON.stringify({ email, password }),
    });
    assert.equal(answer.status, 200);
    child.kill('SIGTERM');
    const [code] = await once(child, 'exit');
    assert.equal(code, 0);
  });

  it('refuses bad arguments with a message', async () => {
    for (const args of [['--size', 'huge'], ['--port', 'eighty'], ['--colour']]) {
      const { child, output } = runCli(args);
      const [code] = await once(child, 'exit');
      assert.equal(code, 2, args.join(' '));
      assert.ok(output().length > 0);
    }
  });
});
