// A bound on every wait of a media item's path: a step that goes too long
// without settling (a host call that never answers, a promise that nothing
// settles) fails the run in words that name the item and the step.

import { duration } from '../bridge/bound';

/** How long one step of an item may wait without progress. Long enough for a large video on a slow link. */
export const NO_PROGRESS_MS = 10 * 60 * 1000;

/** A step waited longer than the bound: the run fails with this. */
export class NoProgressError extends Error {
  constructor(item: string, step: string, ms: number) {
    super(`${item}: no progress for ${duration(ms)} while waiting for ${step}; the backup was stopped`);
    this.name = 'NoProgressError';
  }
}

/** Bounded waits of one item. */
export interface ItemWatch {
  /**
   * Settles as `work` does, or rejects with a `NoProgressError` naming `step`
   * once the bound passes without it settling. `stillWorking`, when given, is
   * asked each time the bound passes; true starts another bound (a transfer
   * that the host reports as under way goes on as long as it takes).
   */
  wait<T>(step: string, work: Promise<T>, stillWorking?: () => Promise<boolean>): Promise<T>;
}

export function watchItem(item: string, ms: number = NO_PROGRESS_MS): ItemWatch {
  return {
    wait(step, work, stillWorking) {
      return new Promise((resolve, reject) => {
        let timer: ReturnType<typeof setTimeout> | undefined;
        let settled = false;
        const arm = () => {
          timer = setTimeout(() => {
            // The question is bounded too: a host that answers nothing counts as not working.
            const going = stillWorking
              ? Promise.race([
                  stillWorking().catch(() => false),
                  new Promise<boolean>((answer) => setTimeout(() => answer(false), ms)),
                ])
              : Promise.resolve(false);
            void going.then((yes) => {
              if (settled) return;
              if (yes) arm();
              else {
                settled = true;
                reject(new NoProgressError(item, step, ms));
              }
            });
          }, ms);
        };
        arm();
        work.then(
          (value) => {
            if (settled) return;
            settled = true;
            clearTimeout(timer);
            resolve(value);
          },
          (error: unknown) => {
            if (settled) return;
            settled = true;
            clearTimeout(timer);
            reject(error);
          },
        );
      });
    },
  };
}
