// Which elements Tab reaches inside a container, and where Tab goes when it must stay inside.

const FOCUSABLE = [
  'a[href]',
  'button',
  'input',
  'select',
  'textarea',
  '[tabindex]',
  '[contenteditable=""]',
  '[contenteditable="true"]',
].join(',');

/** The elements of `root` that Tab visits, in document order. */
export function tabbableIn(root: Element): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) =>
      el.tabIndex >= 0 &&
      !(el as HTMLButtonElement).disabled &&
      !(el instanceof HTMLInputElement && el.type === 'hidden') &&
      el.closest('[inert], [hidden]') === null,
  );
}

/**
 * Where Tab (or Shift+Tab when `backwards`) must move the focus so that it stays
 * among `tabbable`: round from the last to the first and back, and in from
 * outside. Null when the browser's own move stays inside.
 */
export function trapTarget(
  tabbable: readonly HTMLElement[],
  active: Element | null,
  backwards: boolean,
): HTMLElement | null {
  if (tabbable.length === 0) return null;
  const first = tabbable[0];
  const last = tabbable[tabbable.length - 1];
  const at = active ? tabbable.indexOf(active as HTMLElement) : -1;
  if (at === -1) return backwards ? last : first;
  if (backwards && at === 0) return last;
  if (!backwards && at === tabbable.length - 1) return first;
  return null;
}
