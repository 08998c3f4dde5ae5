// Real media made once with ffmpeg and kept in a cache folder outside the repository's history:
// JPEG photos and short MP4 (H.264) and WebM (VP8) videos, per size profile, with a manifest of
// sizes and SHA-256 digests.

import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createReadStream } from 'node:fs';
import { mkdir, mkdtemp, readdir, readFile, rename, rm, stat, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const run = promisify(execFile);
const standinRoot = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

// `revision` names the cache folder: a profile whose making changes gets a new one.
export const mediaProfiles = {
  small: {
    revision: 2,
    photos: { count: 8, size: '160x120', quality: 6, noise: 0, hue: 'turning' },
    videos: [
      { format: 'mp4', seconds: 1, size: '160x120', bitrate: '200k' },
      { format: 'webm', seconds: 1, size: '160x120', bitrate: '200k' },
    ],
  },
  demo: {
    revision: 2,
    photos: { count: 40, size: '1280x960', quality: 4, noise: 8, hue: 'turning' },
    videos: [
      { format: 'mp4', seconds: 4, size: '640x360', bitrate: '1500k' },
      { format: 'webm', seconds: 4, size: '640x360', bitrate: '1500k' },
      { format: 'mp4', seconds: 6, size: '640x360', bitrate: '1500k' },
      { format: 'webm', seconds: 3, size: '640x360', bitrate: '1500k' },
    ],
  },
  large: {
    revision: 1,
    photos: { count: 1000, size: '1600x1200', quality: 3, noise: 24 },
    videos: Array.from({ length: 24 }, (_, i) => ({
      format: i % 6 === 5 ? 'webm' : 'mp4',
      seconds: 10,
      size: '1280x720',
      bitrate: '24M',
    })),
  },
};

export function defaultCacheDir() {
  if (process.env.KAVLOR_STANDIN_CACHE) return process.env.KAVLOR_STANDIN_CACHE;
  if (process.env.XDG_CACHE_HOME) return join(process.env.XDG_CACHE_HOME, 'kavlor-standin');
  return join(standinRoot, '.cache');
}

async function sha256File(file) {
  const hash = createHash('sha256');
  for await (const chunk of createReadStream(file)) hash.update(chunk);
  return hash.digest('hex');
}

async function ffmpeg(args) {
  await run('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args], { maxBuffer: 16 * 1024 * 1024 });
}

// hue: a fixed angle in degrees, or 'turning' for a new colour every second (one per photo).
function sourceFilter(size, seconds, rate, noise, hue) {
  const noiseFilter = noise > 0 ? `,noise=alls=${noise}:allf=t+u` : '';
  const hueFilter = hue === 'turning' ? 'hue=H=t*2.4' : `hue=h=${hue}`;
  return ['-f', 'lavfi', '-i', `testsrc2=size=${size}:rate=${rate}:duration=${seconds}${noiseFilter},${hueFilter}`];
}

async function makePhotos(dir, spec) {
  // One frame per photo, each with its own time stamp in the picture.
  await ffmpeg([
    ...sourceFilter(spec.size, spec.count, 1, spec.noise, spec.hue ?? 0),
    '-frames:v', String(spec.count),
    '-q:v', String(spec.quality),
    join(dir, 'photo_%04d.jpg'),
  ]);
  const names = (await readdir(dir)).filter((n) => n.startsWith('photo_')).sort();
  return names.map((file) => ({ file, mimeType: 'image/jpeg' }));
}

async function makeVideo(dir, spec, index) {
  const file = `video_${String(index + 1).padStart(2, '0')}.${spec.format}`;
  const codec =
    spec.format === 'mp4'
      ? ['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-movflags', '+faststart']
      : ['-c:v', 'libvpx', '-deadline', 'realtime', '-cpu-used', '8', '-pix_fmt', 'yuv420p'];
  const rate = ['-b:v', spec.bitrate, '-minrate', spec.bitrate, '-maxrate', spec.bitrate, '-bufsize', spec.bitrate];
  await ffmpeg([
    ...sourceFilter(spec.size, spec.seconds, 25, spec.bitrate.endsWith('M') ? 30 : 0, ((index + 1) * 47) % 360),
    ...codec,
    ...rate,
    '-an',
    join(dir, file),
  ]);
  return { file, mimeType: spec.format === 'mp4' ? 'video/mp4' : 'video/webm', durationSeconds: spec.seconds };
}

async function describe(dir, items) {
  const out = [];
  for (const item of items) {
    const path = join(dir, item.file);
    out.push({ ...item, path, size: (await stat(path)).size, sha256: await sha256File(path) });
  }
  return out;
}

// The media pool of a profile: { photos: [...], videos: [...] }, each { path, file, size, sha256,
// mimeType, durationSeconds? }. Made on first use; concurrent first uses each build into a
// temporary folder and the first rename wins.
export async function mediaPool(profileName, cacheDir = defaultCacheDir()) {
  const spec = mediaProfiles[profileName];
  if (!spec) throw new Error(`unknown media profile ${profileName}`);
  const cacheVersion = `media-v${spec.revision}`;
  const dir = join(cacheDir, cacheVersion, profileName);
  const manifestPath = join(dir, 'manifest.json');
  const cached = await readManifest(manifestPath, dir);
  if (cached) return cached;
  await mkdir(join(cacheDir, cacheVersion), { recursive: true });
  const work = await mkdtemp(join(cacheDir, cacheVersion, `${profileName}.tmp-`));
  try {
    const photos = await makePhotos(work, spec.photos);
    const videos = [];
    for (const [index, videoSpec] of spec.videos.entries()) videos.push(await makeVideo(work, videoSpec, index));
    const manifest = {
      photos: (await describe(work, photos)).map(({ path: _p, ...rest }) => rest),
      videos: (await describe(work, videos)).map(({ path: _p, ...rest }) => rest),
    };
    await writeFile(join(work, 'manifest.json'), JSON.stringify(manifest, null, 2));
    await rename(work, dir).catch(async (error) => {
      if (!['ENOTEMPTY', 'EEXIST'].includes(error.code)) throw error;
      await rm(work, { recursive: true, force: true });
    });
  } catch (error) {
    await rm(work, { recursive: true, force: true });
    throw error;
  }
  const made = await readManifest(manifestPath, dir);
  if (!made) throw new Error(`media cache ${dir} is incomplete`);
  return made;
}

async function readManifest(manifestPath, dir) {
  try {
    const manifest = JSON.parse(await readFile(manifestPath, 'utf8'));
    const withPaths = (list) => list.map((item) => ({ ...item, path: join(dir, item.file) }));
    return { photos: withPaths(manifest.photos), videos: withPaths(manifest.videos) };
  } catch {
    return null;
  }
}
