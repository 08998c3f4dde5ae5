// The loopback release service that the test builds' update endpoint names:
// latest.json and one artefact.
import { createServer } from 'node:http';

const releasePort = 54323;
const manifestPath = '/kavlor/kavlor-desktop/releases/latest/download/latest.json';
export const platform = `linux-${{ x64: 'x86_64', arm64: 'aarch64', ia32: 'i686' }[process.arch]}`;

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
