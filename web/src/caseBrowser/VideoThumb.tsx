export function VideoThumb({ src }: { src: string }) {
  return (
    <div style={{ position: 'relative', width: '100%', height: '100%' }}>
      <video
        src={src || undefined}
        muted
        preload="metadata"
        style={{ width: '100%', height: '100%', objectFit: 'cover', display: 'block' }}
      />
      <div
        style={{
          position: 'absolute',
          inset: 0,
          background: 'rgba(0,0,0,0.28)',
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          color: '#fff',
          fontSize: 20,
        }}
      >
        ▶
      </div>
    </div>
  );
}
