import userEvent from '@testing-library/user-event';

/** Presses Tab (Shift+Tab when `backwards`) until `target` has the focus. */
export async function tabTo(target: HTMLElement, { backwards = false } = {}) {
  for (let presses = 0; document.activeElement !== target; presses++) {
    if (presses === 60) throw new Error(`Tab never reached ${target.outerHTML}`);
    await userEvent.tab({ shift: backwards });
  }
}
