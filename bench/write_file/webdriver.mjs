// Just enough of the W3C WebDriver protocol to run scripts in the real
// window: WebKitWebDriver starts the application with --automation.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function request(base, method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await res.json();
  if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(answer.value)}`);
  return answer.value;
}

/** Starts the driver and one session of the application; answers { run, quit }. */
export async function startApp({ binary, browserName, env }) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env,
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; ; i += 1) {
    try {
      await request(base, 'GET', '/status');
      break;
    } catch (e) {
      if (i > 200) throw e;
      await new Promise((r) => setTimeout(r, 25));
    }
  }
  const session = await request(base, 'POST', '/session', {
    capabilities: {
      alwaysMatch: { browserName, 'webkitgtk:browserOptions': { binary, args: ['--automation'] } },
    },
  });
  const id = session.sessionId;
  await request(base, 'POST', `/session/${id}/timeouts`, { script: 600_000 });
  return {
    /** Runs an async function body in the page: `done(value)` is its last argument. */
    run: (script, args = []) => request(base, 'POST', `/session/${id}/execute/async`, { script, args }),
    quit: async () => {
      await request(base, 'DELETE', `/session/${id}`).catch(() => undefined);
      driver.kill();
    },
  };
}
