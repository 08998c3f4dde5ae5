// The name the host's atomic write gives its temporary file beside the
// target: "." + the target's name + ".tmp-" + 16 lowercase hex digits.

const SUFFIX_DIGITS = 16;
const PATTERN = /^\.(.+)\.tmp-[0-9a-f]{16}$/s;

/** Bytes a temporary name adds to its target's name. */
export const TEMPORARY_NAME_EXTRA = '.'.length + '.tmp-'.length + SUFFIX_DIGITS;

/** The temporary name for `target` with `suffix` (16 lowercase hex digits). */
export function temporaryName(target: string, suffix: string): string {
  if (!/^[0-9a-f]{16}$/.test(suffix)) throw new Error(`not a temporary-name suffix: ${suffix}`);
  return `.${target}.tmp-${suffix}`;
}

/** The target's name when `name` is a temporary name, else null. */
export function temporaryTarget(name: string): string | null {
  return PATTERN.exec(name)?.[1] ?? null;
}
