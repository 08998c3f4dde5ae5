// What a host command is doing, in words, for a message about a call that
// got no answer.

type Args = Record<string, unknown>;

const text = (args: Args, key: string) => (typeof args[key] === 'string' ? args[key] : '?');

const STEPS: Record<string, (args: Args) => string> = {
  'plugin:fs|read_dir': (a) => `listing the folder ${text(a, 'path')}`,
  'plugin:fs|mkdir': (a) => `making the folder ${text(a, 'path')}`,
  'plugin:fs|exists': (a) => `testing whether ${text(a, 'path')} exists`,
  'plugin:fs|read_text_file': (a) => `reading ${text(a, 'path')}`,
  'plugin:fs|write_text_file': (a) => `writing ${text(a, 'path')}`,
  'plugin:fs|write_file': (a) => `writing ${text(a, 'path')}`,
  'plugin:fs|remove': (a) => `removing ${text(a, 'path')}`,
  'plugin:fs|rename': (a) => `renaming ${text(a, 'oldPath')} to ${text(a, 'newPath')}`,
};

export function describeCall(command: string, args: Args): string {
  return STEPS[command]?.(args) ?? `waiting for the host's answer to ${command}`;
}
