// Focus for dialogs and covering layers: taken when they open, held while
// open, given back when they close.
import { useEffect, useRef, type RefObject } from 'react';
import { tabbableIn, trapTarget } from './tabbable';

export interface HeldFocusOptions {
  /** Keeps Tab and Shift+Tab inside the element (a modal dialog). */
  trap: boolean;
  /** Takes the focus only from inside this element (a layer over part of a screen). */
  takeFrom?: RefObject<HTMLElement | null>;
}

/**
 * While `active`, the element of the returned ref holds the focus: its first
 * control (or the element itself) takes it, and when `active` ends the focus
 * goes back to the element that had it, if that is still in the page.
 */
export function useHeldFocus<T extends HTMLElement>(active: boolean, { trap, takeFrom }: HeldFocusOptions) {
  const ref = useRef<T>(null);
  useEffect(() => {
    const holder = ref.current;
    if (!active || !holder) return;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const scope = takeFrom?.current;
    if (scope && !(before && scope.contains(before))) return;
    const giveBack = before && !holder.contains(before) ? before : null;
    (tabbableIn(holder)[0] ?? holder).focus();

    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key !== 'Tab') return;
      const next = trapTarget(tabbableIn(holder), document.activeElement, e.shiftKey);
      if (next) {
        e.preventDefault();
        next.focus();
      }
    };
    if (trap) document.addEventListener('keydown', onKeyDown);
    return () => {
      document.removeEventListener('keydown', onKeyDown);
      const focus = document.activeElement;
      const lost = focus === null || focus === document.body || holder.contains(focus) || !focus.isConnected;
      if (lost && giveBack?.isConnected) giveBack.focus();
    };
  }, [active, trap, takeFrom]);
  return ref;
}
