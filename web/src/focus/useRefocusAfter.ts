import { useEffect, useRef } from 'react';

/**
 * An input that is disabled while its save runs loses the focus. Once `busy`
 * ends, this gives the focus back to it when the save was started from it
 * (`arm`) and the focus has not gone anywhere else meanwhile.
 */
export function useRefocusAfter<T extends HTMLElement>(busy: boolean) {
  const ref = useRef<T>(null);
  const armed = useRef(false);
  useEffect(() => {
    if (busy || !armed.current) return;
    armed.current = false;
    const focus = document.activeElement;
    if (focus === null || focus === document.body || focus === ref.current) ref.current?.focus();
  }, [busy]);
  return { ref, arm: () => void (armed.current = true) };
}
