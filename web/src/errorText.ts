// Error texts as the screen shows them. A backend answer that is not JSON
// becomes the message of its error (supabase-js puts the whole body there),
// so every message taken from an error is cut to a short single-line excerpt.

/** The most characters an error text keeps. */
export const ERROR_TEXT_LIMIT = 300;

const BREAKS = /[\s\p{Cc}]+/gu;

/** `text` on one line, runs of white space and control characters as one space, cut to ERROR_TEXT_LIMIT. */
export function excerpt(text: string): string {
  const line = text.replace(BREAKS, ' ').trim();
  if (line.length <= ERROR_TEXT_LIMIT) return line;
  const characters = Array.from(line); // whole code points: a surrogate pair is never split
  if (characters.length <= ERROR_TEXT_LIMIT) return line;
  return `${characters.slice(0, ERROR_TEXT_LIMIT - 1).join('')}…`;
}

/** The message of a thrown value or an error answer, as an excerpt. */
export function errorText(e: unknown): string {
  if (e instanceof Error) return excerpt(e.message);
  if (typeof e === 'object' && e !== null && typeof (e as { message?: unknown }).message === 'string') {
    return excerpt((e as { message: string }).message);
  }
  return excerpt(String(e));
}
