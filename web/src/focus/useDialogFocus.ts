// The focus of a modal dialog: taken when it opens, kept inside while it is
// open, given back when it closes.
import { useEffect, useRef } from 'react';
import { tabbableIn, trapTarget } from './tabbable';

/**
 * While `active` (the dialog is open and the top one), its first control takes
 * the focus and Tab and Shift+Tab go round its controls; when `active` ends
 * the focus goes back to the element that had it, if that is still in the page.
 */
export function useDialogFocus<T extends HTMLElement>(active: boolean) {
  const ref = useRef<T>(null);
  useEffect(() => {
    const dialog = ref.current;
    if (!active || !dialog) return;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const giveBack = before && !dialog.contains(before) ? before : null;
    (tabbableIn(dialog)[0] ?? dialog).focus();

    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key !== 'Tab') return;
      const next = trapTarget(tabbableIn(dialog), document.activeElement, e.shiftKey);
      if (next) {
        e.preventDefault();
        next.focus();
      }
    };
    document.addEventListener('keydown', onKeyDown);
    return () => {
      document.removeEventListener('keydown', onKeyDown);
      const focus = document.activeElement;
      const lost = focus === null || focus === document.body || dialog.contains(focus) || !focus.isConnected;
      if (lost && giveBack?.isConnected) giveBack.focus();
    };
  }, [active]);
  return ref;
}
