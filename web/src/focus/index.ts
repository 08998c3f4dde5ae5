export { tabbableIn, trapTarget } from './tabbable';
export { useHeldFocus, type HeldFocusOptions } from './useHeldFocus';
export { useRefocusAfter } from './useRefocusAfter';
