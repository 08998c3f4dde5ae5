// Command round trips per second through the bridge, side by side with a bare
// WebKitGTK echo handler, and the binary path's throughput (never run as a test).
//   xvfb-run -a node bench/bridge/bench-bridge.mjs [round-trips]
// Uses the build in $KAVLOR_BUILD_DIR (default build/) and the e2e harness.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startApp } from '../../e2e/lib/app.mjs';
import { buildDir } from '../../e2e/lib/paths.mjs';

const count = Number(process.argv[2] ?? 20000);
const app = await startApp();
try {
  const loop = async (command, args) =>
    app.page(
      `async (command, args, n) => {
         for (let i = 0; i < 200; i++) await window.__webview.invoke(command, args);
         const t0 = performance.now();
         for (let i = 0; i < n; i++) await window.__webview.invoke(command, args);
         return n / ((performance.now() - t0) / 1000);
       }`,
      command,
      args,
      count,
    );
  const framework = await loop('plugin:app|version', {});
  const native = await loop('get_current_device_id', {});
  const parallel = await app.page(
    `async (n) => {
       const t0 = performance.now();
       await Promise.all(Array.from({ length: n }, () => window.__webview.invoke('plugin:app|version', {})));
       return n / ((performance.now() - t0) / 1000);
     }`,
    count,
  );
  // The loopback endpoint takes bodies up to 16 MiB, into the app's own folders.
  const mib = 16;
  const target = join(app.appLocalData, 'bench.bin');
  const binary = await app.page(
    `async (path, mib) => {
       const body = new Uint8Array(mib << 20);
       for (let i = 0; i < body.length; i += 4096) body[i] = i & 255;
       const t0 = performance.now();
       const r = await fetch(window.__webview.loopback + '/ipc/' + encodeURIComponent('plugin:fs|write_file'), {
         method: 'POST', headers: { 'X-Invoke-Args': encodeURIComponent(JSON.stringify({ path })) }, body });
       if (!r.ok) throw new Error(await r.text());
       return mib / ((performance.now() - t0) / 1000);
     }`,
    target,
    mib,
  );
  const bare = Number(
    execFileSync(join(buildDir, 'desktop', 'bench_bare_window'), ['--bridge', String(count)], {
      env: { ...process.env, NO_AT_BRIDGE: '1' },
      stdio: ['ignore', 'pipe', 'ignore'],
    }).toString(),
  );
  const f = (x) => Math.round(x).toLocaleString('en');
  console.log(`round trips per second, ${count} sequential calls (goal >= 10,000):`);
  console.log(`  framework command (permission check, plug-in):  ${f(framework)}`);
  console.log(`  native command (application dispatcher):         ${f(native)}`);
  console.log(`  bare WebKitGTK echo handler (baseline):          ${f(bare)}  (ratio ${(framework / bare).toFixed(2)})`);
  console.log(`  ${count} calls in parallel:                          ${f(parallel)}`);
  console.log(`binary path, ${mib} MiB page to file: ${binary.toFixed(1)} MiB/s`);
} finally {
  await app.stop();
}
