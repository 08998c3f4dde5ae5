export { useDialogFocus } from './useDialogFocus';
export { useRefocusAfter } from './useRefocusAfter';
