import { useEffect, useMemo, useRef, useState } from 'react';
import { getBackend, type Backend } from '../backend';
import { caseFolderName, joinPath, type CaseRecord, type MediaEntry } from '../backupFormat';
import { revealItemInDir } from '../bridge/opener';
import { CaseFieldTable, fieldValuesFrom, refreshedValues, type FieldKey, type FieldValue } from '../caseEditor';
import { PENDING_EDIT_LIMIT } from '../syncControl';
import { EditLimitBanner, OfflineBanner, SyncingOverlay, TwoDeviceNotice } from './Banners';
import { Carousel } from './Carousel';
import { keepIndex, mediaItems, stepIndex, tagMapOf } from './media';
import { rereadCase } from './record';
import { color, page } from './styles';
import { TagsPanel } from './TagsPanel';
import { ThumbnailStrip } from './ThumbnailStrip';
import { useOnline } from './useOnline';
import { useTagEditor } from './useTagEditor';

export interface CaseDetailScreenProps {
  caseData: CaseRecord;
  backupFolder: string;
  userId: string;
  isSyncing?: boolean;
  pendingSyncCount?: number;
  onEditSaved: () => void;
  onBack: () => void;
  backend?: Backend;
}

/** What the viewer shows of the case's folder; a run can rewrite all three. */
interface CaseMedia {
  folder_name: string;
  photos: MediaEntry[];
  videos: MediaEntry[];
}

const tagKey = (fileId: string) => `tag:${fileId}`;

export function CaseDetailScreen({
  caseData,
  backupFolder,
  userId,
  isSyncing = false,
  pendingSyncCount = 0,
  onEditSaved,
  onBack,
  backend,
}: CaseDetailScreenProps) {
  const client = backend ?? getBackend();
  const online = useOnline();
  const [media, setMedia] = useState<CaseMedia>(() => ({
    folder_name: caseFolderName(caseData),
    photos: caseData.photos,
    videos: caseData.videos,
  }));
  const items = useMemo(
    () => mediaItems(backupFolder, { ...media, case_id: caseData.case_id }),
    [backupFolder, caseData.case_id, media],
  );
  const [current, setCurrent] = useState<number | null>(items.length > 0 ? 0 : null);
  const [values, setValues] = useState(() => fieldValuesFrom(caseData));

  // Fields and tag sets saved since the current backup run started: its files may predate them.
  const savedSinceRunStart = useRef(new Set<string>());
  const latestEditSaved = useRef(onEditSaved);
  latestEditSaved.current = onEditSaved;

  const tags = useTagEditor({
    backend: client,
    initial: () => tagMapOf(items),
    onSaved: (fileId) => {
      savedSinceRunStart.current.add(tagKey(fileId));
      latestEditSaved.current();
    },
  });

  const onFieldSaved = (key: FieldKey, value: FieldValue) => {
    savedSinceRunStart.current.add(key);
    setValues((v) => ({ ...v, [key]: value }));
    latestEditSaved.current();
  };

  const wasSyncing = useRef(isSyncing);
  useEffect(() => {
    const before = wasSyncing.current;
    wasSyncing.current = isSyncing;
    if (!before && isSyncing) savedSinceRunStart.current.clear();
    if (!before || isSyncing) return;
    let shown = true;
    void rereadCase(backupFolder, { ...caseData, folder_name: media.folder_name }).then((found) => {
      if (!found || !shown) return;
      const { record: fresh, folderName } = found;
      const kept = savedSinceRunStart.current;
      const next = { folder_name: folderName, photos: fresh.photos, videos: fresh.videos };
      const freshItems = mediaItems(backupFolder, { ...next, case_id: caseData.case_id });
      setMedia(next);
      tags.refresh(tagMapOf(freshItems), (id) => kept.has(tagKey(id)));
      setValues((v) => refreshedValues(v, fieldValuesFrom(fresh), kept));
      setCurrent((c) => keepIndex(c, freshItems.length));
    });
    return () => {
      shown = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only the start and the end of a run matter here
  }, [isSyncing]);

  const item = current === null ? undefined : items[current];

  return (
    <div style={{ ...page, minHeight: '100vh' }}>
      <button
        type="button"
        onClick={onBack}
        style={{
          background: 'none',
          border: 'none',
          padding: 0,
          color: color('teal'),
          fontSize: 14,
          fontWeight: 600,
          cursor: 'pointer',
          marginBottom: 16,
        }}
      >
        ← Back
      </button>
      {pendingSyncCount >= PENDING_EDIT_LIMIT && <EditLimitBanner />}
      {items.length > 0 && (
        <div>
          <Carousel
            items={items}
            current={current}
            onPrevious={() => setCurrent((c) => stepIndex(c, items.length, -1))}
            onNext={() => setCurrent((c) => stepIndex(c, items.length, 1))}
          />
          <ThumbnailStrip items={items} current={current} onSelect={setCurrent} />
          <TwoDeviceNotice />
          {item && (
            <TagsPanel
              tags={tags.tagMap.get(item.fileId) ?? []}
              saving={tags.saving.has(item.fileId)}
              error={tags.error}
              input={tags.input}
              onInput={tags.setInput}
              onAdd={() => tags.add(item)}
              onRemove={(tag) => tags.remove(item, tag)}
            />
          )}
        </div>
      )}
      <div style={{ textAlign: 'center', marginTop: 16 }}>
        <button
          type="button"
          onClick={() => void revealItemInDir(joinPath(backupFolder, media.folder_name)).catch(() => undefined)}
          style={{
            background: 'transparent',
            border: `1px solid ${color('teal')}`,
            borderRadius: 6,
            color: color('teal'),
            fontSize: 13,
            fontWeight: 600,
            padding: '6px 14px',
            cursor: 'pointer',
          }}
        >
          <span aria-hidden="true">📁</span> Open folder in Finder
        </button>
      </div>
      {!online && <OfflineBanner />}
      <div style={{ position: 'relative', marginTop: 16 }}>
        <CaseFieldTable
          record={caseData}
          values={values}
          userId={userId}
          backend={client}
          online={online}
          isSyncing={isSyncing}
          pendingSyncCount={pendingSyncCount}
          onSaved={onFieldSaved}
        />
        {isSyncing && <SyncingOverlay />}
      </div>
    </div>
  );
}
