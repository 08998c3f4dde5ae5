import { invoke } from './index';
import { Channel } from './channel';

export interface UpdateInfo {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string;
  body?: string;
}

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

/** The newer release on the update channel, or null when this is the latest. */
export const check = () => invoke<UpdateInfo | null>('plugin:updater|check', {});

export function downloadAndInstall(update: UpdateInfo, onEvent: (e: DownloadEvent) => void): Promise<void> {
  const onEventChannel = new Channel<DownloadEvent>(onEvent);
  return invoke<null>('plugin:updater|download_and_install', { rid: update.rid, onEvent: onEventChannel.toJSON() })
    .finally(() => onEventChannel.close())
    .then(() => undefined);
}
