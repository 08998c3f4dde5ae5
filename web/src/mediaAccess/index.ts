// Edge functions, signed media downloads and decryption.
export type { BackendAccess, MediaRow } from './types';
export { decodeBase64, decodeBase64Field } from './base64';
export {
  aesGcmDecrypt,
  decryptField,
  decryptMedia,
  hasMediaKeyInfo,
  importDecryptionKey,
  looksEncrypted,
  needsDecryption,
  sha256Hex,
} from './crypto';
export { callEdgeFunction, fetchDataKey, parseJsonResponse, signedUrlOf } from './edge';
export { DownloadError, downloadSigned, saveMedia, writeBinaryFile, type SavedFile } from './download';
