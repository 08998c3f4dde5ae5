// The keyboard alone: keys sent to whatever has the focus, and Tab walks.
import { Key } from 'selenium-webdriver';
import { WAIT } from './flows.mjs';

/** Sends keys to the element that has the focus, as a person typing would. */
export const press = (driver, ...keys) => driver.actions().sendKeys(...keys).perform();

/** Shift+Tab. */
export const pressBackTab = (driver) => driver.actions().keyDown(Key.SHIFT).sendKeys(Key.TAB).keyUp(Key.SHIFT).perform();

/** Whether the focused element passes `test` (a function's source taking the element). */
export const focused = (driver, test) =>
  driver.executeScript(`const el = document.activeElement; return !!el && (${test})(el);`);

/** Presses Tab (Shift+Tab when `backwards`) until the focused element passes `test`. */
export async function tabUntil(driver, test, { backwards = false, limit = 80 } = {}) {
  for (let presses = 0; !(await focused(driver, test)); presses++) {
    if (presses === limit) throw new Error(`Tab never reached an element passing ${test}`);
    await (backwards ? pressBackTab(driver) : press(driver, Key.TAB));
  }
}

/** Waits until the focused element passes `test`. */
export const focusReaches = (driver, test, what) => driver.wait(() => focused(driver, test), WAIT, what);

/** A test of the focused element: a button whose text is `label`. */
export const isButton = (label) => `(el) => el.tagName === 'BUTTON' && el.textContent.trim() === ${JSON.stringify(label)}`;

/** A test of the focused element: inside the dialog whose heading is `title`. */
export const inDialog = (title) =>
  `(el) => el.closest('[role="dialog"]')?.querySelector('h2')?.textContent === ${JSON.stringify(title)}`;
