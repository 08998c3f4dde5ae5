// The case gallery and the case viewer.
export { CaseGallery } from './CaseGallery';
export type { CaseGalleryProps } from './CaseGallery';
export { CaseCard } from './CaseCard';
export type { CaseCardProps } from './CaseCard';
export { CaseDetailScreen } from './CaseDetailScreen';
export type { CaseDetailScreenProps } from './CaseDetailScreen';
export { VideoThumb } from './VideoThumb';
export { caseMatches, loadGallery, sortByCaseDate } from './gallery';
export { saveTags } from './tags';
export { CAROUSEL_HEIGHT, mediaItems } from './media';
export type { MediaItem } from './media';
