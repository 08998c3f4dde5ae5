import type { CSSProperties } from 'react';
import { CAROUSEL_HEIGHT, type MediaItem } from './media';

const framed: CSSProperties = {
  maxWidth: '100%',
  maxHeight: CAROUSEL_HEIGHT,
  borderRadius: 8,
  boxShadow: '0 4px 20px rgba(0,0,0,0.22)',
};

const arrow = (side: 'left' | 'right'): CSSProperties => ({
  position: 'absolute',
  bottom: 14,
  [side]: 14,
  width: 44,
  height: 44,
  borderRadius: '50%',
  background: 'rgba(255,255,255,0.75)',
  backdropFilter: 'blur(8px)',
  WebkitBackdropFilter: 'blur(8px)',
  border: '1px solid rgba(0,0,0,0.08)',
  color: '#1a2e44',
  fontSize: 28,
  lineHeight: 1,
  padding: 0,
  cursor: 'pointer',
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
});

export interface CarouselProps {
  items: readonly MediaItem[];
  current: number | null;
  onPrevious: () => void;
  onNext: () => void;
}

export function Carousel({ items, current, onPrevious, onNext }: CarouselProps) {
  return (
    <div style={{ position: 'relative', width: '100%', height: CAROUSEL_HEIGHT, overflow: 'hidden', borderRadius: 10 }}>
      <div
        data-testid="carousel-row"
        style={{
          display: 'flex',
          height: '100%',
          transform: `translateX(-${(current ?? 0) * 100}%)`,
          transition: 'transform 0.32s cubic-bezier(0.4,0,0.2,1)',
        }}
      >
        {items.map((item, i) => (
          <div
            key={i}
            aria-hidden={i !== current}
            style={{
              flex: '0 0 100%',
              height: CAROUSEL_HEIGHT,
              display: 'flex',
              alignItems: 'center',
              justifyContent: 'center',
            }}
          >
            {item.kind === 'photo' ? (
              <img src={item.src || undefined} alt="" style={{ ...framed, objectFit: 'contain' }} />
            ) : (
              <video src={item.src || undefined} controls preload="metadata" style={framed} />
            )}
          </div>
        ))}
      </div>
      {items.length >= 2 && (
        <>
          <button type="button" aria-label="Previous" onClick={onPrevious} style={arrow('left')}>
            ‹
          </button>
          <button type="button" aria-label="Next" onClick={onNext} style={arrow('right')}>
            ›
          </button>
        </>
      )}
    </div>
  );
}
