// File names of the backup folder's layout.
export const HOSPITALS_SUMMARY_FILE = 'hospitals_summary.json';
export const CASE_INDEX_FILE = 'case_index.json';
export const REVENUE_SUMMARY_FILE = 'revenue_summary.json';
export const CASE_DATA_FILE = 'case_data.json';
export const PHOTOS_FOLDER = 'photos';
export const VIDEOS_FOLDER = 'videos';
/** Prefix of the older layout's case folders: "Case_" + case id. */
export const OLD_LAYOUT_PREFIX = 'Case_';
