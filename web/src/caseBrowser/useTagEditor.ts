// The tags panel's state: the tag map, the input, saves one at a time per file.
import { useRef, useState } from 'react';
import type { Backend } from '../backend';
import { createKeyedQueue } from '../caseEditor';
import type { MediaItem } from './media';
import { saveTags, tagFromInput, tagsWithout } from './tags';

export interface TagEditorInput {
  backend: Backend;
  initial: () => Map<string, string[]>;
  /** Called when a file's tags have been saved. */
  onSaved: (fileId: string) => void;
}

export function useTagEditor({ backend, initial, onSaved }: TagEditorInput) {
  const [tagMap, setTagMap] = useState(initial);
  const tagMapRef = useRef(tagMap);
  const [input, setInput] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState<ReadonlySet<string>>(new Set());
  const latest = useRef({ backend, onSaved });
  latest.current = { backend, onSaved };
  const [queue] = useState(() =>
    createKeyedQueue<string>((id, busy) =>
      setSaving((s) => {
        const next = new Set(s);
        if (busy) next.add(id);
        else next.delete(id);
        return next;
      }),
    ),
  );

  const replace = (next: Map<string, string[]>) => {
    tagMapRef.current = next;
    setTagMap(next);
  };

  const tagsOf = (item: MediaItem) => tagMapRef.current.get(item.fileId) ?? [];

  function change(item: MediaItem, tags: string[]) {
    replace(new Map(tagMapRef.current).set(item.fileId, tags));
    void queue.submit(item.fileId, async () => {
      setError(null);
      const r = await saveTags(latest.current.backend, item.fileId, item.kind, tags);
      if (r.ok) latest.current.onSaved(item.fileId);
      else setError(r.message);
    });
  }

  function add(item: MediaItem) {
    const tag = tagFromInput(input);
    if (tag === null) return;
    setInput('');
    const tags = tagsOf(item);
    if (!tags.includes(tag)) change(item, [...tags, tag]);
  }

  const remove = (item: MediaItem, tag: string) => change(item, tagsWithout(tagsOf(item), tag));

  /** After a re-read of the case file: its tags, except those changed here since `keep` says so. */
  function refresh(fromFile: Map<string, string[]>, keep: (fileId: string) => boolean) {
    const next = new Map(fromFile);
    for (const [id, tags] of tagMapRef.current) if (keep(id) || queue.busy(id)) next.set(id, tags);
    replace(next);
  }

  return { tagMap, input, setInput, error, saving, add, remove, refresh };
}
