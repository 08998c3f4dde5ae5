// What the window shows: the content-security policy, local photos through
// "asset" within the home directory only, and videos that play and seek
// through the loopback media endpoint.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startApp } from './lib/app.mjs';
import { startBackend } from './lib/standin.mjs';
import { rootDir } from './lib/paths.mjs';

const photo = join(rootDir, 'desktop', 'icons', '128x128.png');

describe('window content', () => {
  let app;
  let backend;
  let outside;
  let video;
  before(async () => {
    backend = await startBackend();
    app = await startApp({ backend: { url: backend.url, anonKey: backend.anonKey } });
    mkdirSync(join(app.home, 'Case 1', 'photos'), { recursive: true });
    mkdirSync(join(app.home, 'Case 1', 'videos'), { recursive: true });
    copyFileSync(photo, join(app.home, 'Case 1', 'photos', 'photo #1.png'));
    outside = mkdtempSync(join(tmpdir(), 'kavlor-e2e-outside-'));
    copyFileSync(photo, join(outside, 'photo.png'));
    symlinkSync(outside, join(app.home, 'link-out'));
    video = join(app.home, 'Case 1', 'videos', 'clip.webm');
    execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=10:duration=4',
      '-c:v', 'libvpx', '-b:v', '200k', '-g', '5', video]);
  });
  after(async () => {
    await app?.stop();
    await backend?.close();
    if (outside) rmSync(outside, { recursive: true, force: true });
  });

  const loadImage = (path) =>
    app.page(
      `(path) => new Promise((resolve) => {
         const img = new Image();
         img.onload = () => resolve({ loaded: true, width: img.naturalWidth });
         img.onerror = () => resolve({ loaded: false });
         img.src = 'asset://localhost/' + encodeURIComponent(path);
       })`,
      path,
    );

  it('refuses an inline script and eval, and fetches to origins the policy does not list', async () => {
    const result = await app.page(`async () => {
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      document.head.appendChild(s);
      let evalThrew = false;
      try { (0, eval)('1'); } catch { evalThrew = true; }
      let unlisted = 'answered';
      try { await fetch('http://127.0.0.1:54399/'); } catch { unlisted = 'refused'; }
      const listed = (await fetch('${backend.url}/auth/v1/settings')).status > 0;
      await new Promise((r) => setTimeout(r, 100));
      return { inlineRan: window.__inlineRan === true, evalThrew, unlisted, listed, violations };
    }`);
    assert.equal(result.inlineRan, false);
    assert.equal(result.evalThrew, true);
    assert.equal(result.unlisted, 'refused');
    assert.equal(result.listed, true);
    assert.ok(result.violations.includes('script-src'), JSON.stringify(result.violations));
    assert.ok(result.violations.includes('connect-src'), JSON.stringify(result.violations));
  });

  it('shows data: and blob: images and refuses style sheets from other origins', async () => {
    const result = await app.page(`async () => {
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
      const load = (src) => new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve(true);
        img.onerror = () => resolve(false);
        img.src = src;
      });
      const png = await (await fetch('/favicon.svg')).blob();
      const dataUrl = await new Promise((r) => { const f = new FileReader(); f.onload = () => r(f.result); f.readAsDataURL(png); });
      const blobShown = await load(URL.createObjectURL(png));
      const dataShown = await load(dataUrl);
      const sheet = await new Promise((resolve) => {
        const link = document.createElement('link');
        link.rel = 'stylesheet';
        link.href = '${backend.url}/auth/v1/settings';
        link.onload = () => resolve('loaded');
        link.onerror = () => resolve('refused');
        document.head.appendChild(link);
      });
      await new Promise((r) => setTimeout(r, 100));
      return { blobShown, dataShown, sheet, violations };
    }`);
    assert.equal(result.blobShown, true);
    assert.equal(result.dataShown, true);
    assert.equal(result.sheet, 'refused');
    assert.ok(result.violations.some((d) => d.startsWith('style-src')), JSON.stringify(result.violations));
  });

  it('sends the policy with the page, with the script hashes and the media endpoint', async () => {
    const policy = await app.page(`async () => {
      const r = await fetch('/index.html');
      return { policy: r.headers.get('content-security-policy'), type: r.headers.get('content-type') };
    }`);
    assert.equal(policy.type, 'text/html');
    const directives = policy.policy.split('; ').map((d) => d.split(' ')[0]);
    assert.deepEqual(directives, ['default-src', 'connect-src', 'script-src', 'style-src', 'img-src']);
    assert.match(policy.policy, /script-src 'self' 'unsafe-inline'( 'sha256-[A-Za-z0-9+/=]+')+;/);
    const loopback = new URL(await app.driver.executeScript('return window.__webview.loopback')).origin;
    assert.ok(policy.policy.startsWith(`default-src 'self' app: asset: ${backend.url} ${loopback};`), policy.policy);
  });

  it('serves every unknown path with the entry page', async () => {
    const pages = await app.page(`async () => Promise.all(['/', '/cases/42', '/no/such.png'].map(async (p) => {
      const r = await fetch(p); return { status: r.status, html: (await r.text()).includes('<div id="root">') };
    }))`);
    for (const page of pages) assert.deepEqual(page, { status: 200, html: true });
  });

  it('shows a photo below the home directory through "asset" and refuses others', async () => {
    assert.deepEqual(await loadImage(join(app.home, 'Case 1', 'photos', 'photo #1.png')), { loaded: true, width: 128 });
    assert.deepEqual(await loadImage(join(outside, 'photo.png')), { loaded: false });
    assert.deepEqual(await loadImage(join(app.home, '..', outside.split('/').pop(), 'photo.png')), { loaded: false });
    assert.deepEqual(await loadImage(join(app.home, 'link-out', 'photo.png')), { loaded: false });
    assert.deepEqual(await loadImage(join(app.home, 'Case 1', 'photos', 'missing.png')), { loaded: false });
  });

  it('plays a video and seeks it through the loopback endpoint', async () => {
    const result = await app.page(
      `(path) => new Promise((resolve) => {
         const v = document.createElement('video');
         v.muted = true;
         v.onerror = () => resolve({ error: v.error && v.error.code });
         v.src = window.__webview.loopback + '/media/' + encodeURIComponent(path);
         document.body.appendChild(v);
         v.play().then(() => {
           const played = () => {
             if (v.currentTime < 0.3) return setTimeout(played, 50);
             v.onseeked = () => resolve({ played: true, at: v.currentTime, duration: v.duration });
             v.currentTime = 3;
           };
           played();
         }, (e) => resolve({ error: String(e) }));
       })`,
      video,
    );
    assert.equal(result.played, true, JSON.stringify(result));
    assert.ok(Math.abs(result.at - 3) < 0.5, JSON.stringify(result));
  });

  it('answers the media endpoint only with its secret, within the scope, with ranges', async () => {
    const base = await app.driver.executeScript('return window.__webview.loopback');
    const url = (path, secretBase = base) => `${secretBase}/media/${encodeURIComponent(path)}`;
    const ranged = await fetch(url(video), { headers: { Range: 'bytes=0-9' } });
    assert.equal(ranged.status, 206);
    assert.equal((await ranged.arrayBuffer()).byteLength, 10);
    assert.equal(ranged.headers.get('access-control-allow-origin'), null); // not the application's origin
    const head = await fetch(url(video), { method: 'HEAD' });
    assert.equal(head.status, 200);
    assert.equal(head.headers.get('content-type'), 'video/webm');
    assert.equal((await fetch(url(join(outside, 'photo.png')))).status, 403);
    assert.equal((await fetch(url(join(app.home, 'link-out', 'photo.png')))).status, 403);
    const noSecret = await fetch(url(video, new URL(base).origin + '/' + 'f'.repeat(48)));
    assert.equal(noSecret.status, 404);
    assert.equal((await noSecret.arrayBuffer()).byteLength, 0);
    assert.equal((await fetch(new URL(base).origin + '/media/' + encodeURIComponent(video))).status, 404);
  });
});
