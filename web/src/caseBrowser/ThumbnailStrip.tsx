import type { MediaItem } from './media';
import { color } from './styles';
import { VideoThumb } from './VideoThumb';

export interface ThumbnailStripProps {
  items: readonly MediaItem[];
  current: number | null;
  onSelect: (index: number) => void;
}

export function ThumbnailStrip({ items, current, onSelect }: ThumbnailStripProps) {
  return (
    <div
      style={{
        marginTop: 10,
        background: color('white'),
        borderRadius: 10,
        overflowX: 'auto',
        scrollbarWidth: 'thin',
        padding: 8,
      }}
    >
      <div style={{ display: 'flex', gap: 8, width: 'max-content', margin: '0 auto' }}>
        {items.map((item, i) => (
          <button
            key={i}
            type="button"
            aria-label={`${item.kind === 'photo' ? 'Photo' : 'Video'} ${i + 1}`}
            aria-current={i === current || undefined}
            onClick={() => onSelect(i)}
            style={{
              width: 72,
              height: 72,
              padding: 0,
              overflow: 'hidden',
              borderRadius: 6,
              border: `2.5px solid ${i === current ? color('teal') : color('border')}`,
              transition: 'border-color 0.18s',
              background: color('mint'),
              cursor: 'pointer',
            }}
          >
            {item.kind === 'photo' ? (
              <img
                src={item.src || undefined}
                alt=""
                style={{ width: '100%', height: '100%', objectFit: 'cover', display: 'block' }}
              />
            ) : (
              <VideoThumb src={item.src} />
            )}
          </button>
        ))}
      </div>
    </div>
  );
}
