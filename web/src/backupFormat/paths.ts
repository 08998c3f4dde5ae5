// Paths below the backup folder are built as text, segments joined with "/".

export function joinPath(folder: string, ...segments: string[]): string {
  const base = folder.replace(/\/+$/, '');
  return [base, ...segments].join('/');
}

/** A name that stands for exactly one entry of its folder. */
export function isPlainSegment(name: unknown): name is string {
  return typeof name === 'string' && name !== '' && name !== '.' && name !== '..' && !/[/\\\0]/.test(name);
}
