// Tags of a photo or video: the input rules and the write to the backend.
import type { Backend } from '../backend';
import { messageOf, type SaveResult } from '../caseEditor';
import type { MediaKind } from './record';

/** The tag typed into the input: trimmed, trailing commas removed, lower case; null when nothing is left. */
export function tagFromInput(text: string): string | null {
  const tag = text.trim().replace(/,+$/, '').trim().toLowerCase();
  return tag === '' ? null : tag;
}

export const tagsWithout = (tags: readonly string[], tag: string): string[] => tags.filter((t) => t !== tag);

/** Writes the whole tag list of one photo or video row. */
export async function saveTags(
  backend: Backend,
  fileId: string,
  kind: MediaKind,
  tags: readonly string[],
): Promise<SaveResult<null>> {
  try {
    const { error } = await backend
      .from(kind === 'photo' ? 'case_photos' : 'case_videos')
      .update({ tags: [...tags] })
      .eq('id', fileId);
    return error ? { ok: false, message: messageOf(error) } : { ok: true, value: null };
  } catch (e) {
    return { ok: false, message: messageOf(e) };
  }
}
