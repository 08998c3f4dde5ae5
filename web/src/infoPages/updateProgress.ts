// The update banner's state and how download events move it.
import type { DownloadEvent, UpdateInfo } from '../bridge/updater';

export type BannerPhase = 'idle' | 'available' | 'downloading' | 'ready';

export interface BannerState {
  phase: BannerPhase;
  update: UpdateInfo | null;
  /** 0 to 100, while the total is known. */
  percent: number;
  downloadedBytes: number;
  /** Announced at the start of the download; 0 when none was. */
  totalBytes: number;
  dismissed: boolean;
  /** Why the last attempt did not install, shown with the offer until the next attempt. */
  failure: string | null;
}

export const initialBannerState: BannerState = {
  phase: 'idle',
  update: null,
  percent: 0,
  downloadedBytes: 0,
  totalBytes: 0,
  dismissed: false,
  failure: null,
};

/** A new download starts its progress from nothing, also after a failed one. */
export const downloadStarted = (state: BannerState): BannerState => ({
  ...state,
  phase: 'downloading',
  percent: 0,
  downloadedBytes: 0,
  totalBytes: 0,
  failure: null,
});

/** Ready only once the install command has answered: nothing before that says it is installed. */
export const installed = (state: BannerState): BannerState => ({ ...state, phase: 'ready' });

/** Back to the offer, saying in words what went wrong. */
export const installFailed = (state: BannerState, error: unknown): BannerState => ({
  ...state,
  phase: 'available',
  failure: `The update was not installed: ${failureReason(error)}`,
});

function failureReason(error: unknown): string {
  const text = typeof error === 'string' ? error : error instanceof Error ? error.message : '';
  return text.trim() || 'the installation failed.';
}

export function onDownloadEvent(state: BannerState, event: DownloadEvent): BannerState {
  switch (event.event) {
    case 'Started': {
      const length = event.data.contentLength ?? 0;
      return length > 0 ? { ...state, totalBytes: length } : state;
    }
    case 'Progress': {
      const downloadedBytes = state.downloadedBytes + event.data.chunkLength;
      const percent =
        state.totalBytes > 0 ? Math.min(100, Math.round((downloadedBytes / state.totalBytes) * 100)) : state.percent;
      return { ...state, downloadedBytes, percent };
    }
    case 'Finished':
      return state; // the command's answer, not this event, tells that the update is installed
  }
}

export const downloadLabel = (state: BannerState): string =>
  state.totalBytes > 0 ? `Downloading (${state.percent}%)` : 'Downloading…';

const MB = 1_000_000;

/** "6.2 / 12.3 MB", once bytes have arrived of a download whose length is known. */
export function megabyteLine(state: BannerState): string | null {
  if (state.downloadedBytes <= 0 || state.totalBytes <= 0) return null;
  return `${(state.downloadedBytes / MB).toFixed(1)} / ${(state.totalBytes / MB).toFixed(1)} MB`;
}
