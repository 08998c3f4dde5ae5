// Numbers of host calls, for interrupting a run at one of them.
import * as nodePath from 'node:path';

/**
 * Counts host calls: answers, for each call's arguments, its number among the
 * calls counted so far (1 = the first), or 0 when it is not counted. With
 * `of`, only calls on a path whose last name is `of` count.
 */
export function callCounter(of?: string): (args: Record<string, unknown>) => number {
  let calls = 0;
  return (args) => {
    const path = String(args.path ?? args.oldPath ?? '');
    if (of !== undefined && nodePath.basename(path) !== of) return 0;
    return ++calls;
  };
}
