// Signed test releases and the loopback release service that the test builds'
// update endpoint names: latest.json and one artefact.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { buildDir } from './paths.mjs';

const releasePort = 54323;
const manifestPath = '/kavlor/kavlor-desktop/releases/latest/download/latest.json';
export const platform = `linux-${{ x64: 'x86_64', arm64: 'aarch64', ia32: 'i686' }[process.arch]}`;

/** The key of the test build folder that test releases are signed with. */
export const secretKey = join(buildDir, 'test-keys', 'update.sec');

/**
 * A "new build" in `dir` that only reports its version and arguments where the test can read them,
 * signed as a release is: the trusted comment names the version and the platform.
 */
export function makeRelease(dir, version) {
  mkdirSync(dir, { recursive: true });
  const artefact = join(dir, 'kavlor-desktop');
  writeFileSync(artefact, `#!/bin/sh\nprintf '%s %s' '${version}' "$*" > "$HOME/restarted-into"\n`, { mode: 0o755 });
  const comment = `version:${version} platform:${platform}`;
  execFileSync('minisign', ['-S', '-s', secretKey, '-m', artefact, '-t', comment], { stdio: 'ignore' });
  return { body: readFileSync(artefact), signature: readFileSync(`${artefact}.minisig`, 'utf8') };
}

/** Serves latest.json and the artefact; `body` and `signature` may be swapped between runs. */
export function startReleaseService(release, version) {
  const state = { body: release.body, signature: release.signature, requests: [] };
  const server = createServer((req, res) => {
    state.requests.push(req.url);
    if (req.url === manifestPath) {
      res.setHeader('Content-Type', 'application/json');
      res.end(
        JSON.stringify({
          version,
          notes: 'Faster backups.',
          pub_date: '2026-12-01T00:00:00Z',
          platforms: {
            [platform]: {
              url: `http://127.0.0.1:${releasePort}/download/kavlor-desktop`,
              signature: Buffer.from(state.signature).toString('base64'),
            },
          },
        }),
      );
    } else if (req.url === '/download/kavlor-desktop') {
      res.setHeader('Content-Length', state.body.length);
      res.end(state.body);
    } else {
      res.statusCode = 404;
      res.end();
    }
  });
  return new Promise((resolve) =>
    server.listen(releasePort, '127.0.0.1', () => resolve({ state, close: () => new Promise((r) => server.close(r)) })),
  );
}
