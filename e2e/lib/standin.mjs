// The stand-in backend on the fixed loopback ports that the application's
// build settings name (each suite file runs alone in its own network namespace).
import { startStandin } from '../../standin/src/index.mjs';

export const backendPort = 54321;
export const storagePort = 54322;

export function startBackend(options = {}) {
  return startStandin({ port: backendPort, storagePort, seed: 1, size: 'small', ...options });
}
