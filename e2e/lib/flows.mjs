// Steps of the user interface that several suites take.
import { By, until } from 'selenium-webdriver';
import { waitFor } from './desktop.mjs';

export const WAIT = 30000;
export const button = (label) => By.xpath(`//button[normalize-space()=${JSON.stringify(label)}]`);
export const heading = (text) => By.xpath(`//*[self::h1 or self::h2][normalize-space()=${JSON.stringify(text)}]`);

export async function visible(driver, locator, timeout = WAIT) {
  const element = await driver.wait(until.elementLocated(locator), timeout);
  await driver.wait(until.elementIsVisible(element), timeout);
  return element;
}

export const gone = (driver, locator, timeout = WAIT) =>
  waitFor(async () => (await driver.findElements(locator)).length === 0, { timeout, what: `${locator} to go` });

/** Fills and submits the sign-in form. */
export async function signIn(driver, account, { remember = false } = {}) {
  await (await visible(driver, By.css('input[placeholder="Email"]'))).sendKeys(account.email);
  await driver.findElement(By.css('input[placeholder="Password"]')).sendKeys(account.password);
  if (remember) await driver.findElement(By.xpath('//label[contains(., "Remember password")]/input')).click();
  await driver.findElement(button('Sign In')).click();
}

/** The first sign-in on this computer: names the device, then confirms the offered folder. */
export async function firstSignIn(driver, account, options) {
  await signIn(driver, account, options);
  await finishFirstRun(driver);
}

/** After a first sign-in: registers the suggested device name, then confirms the offered folder. */
export async function finishFirstRun(driver) {
  const register = await visible(driver, button('Register device'));
  await driver.wait(until.elementIsEnabled(register), WAIT);
  await register.click();
  // The dialog stays while it registers ("Registering…"), with the chooser beneath out of reach.
  await gone(driver, heading('Name this device'));
  await (await visible(driver, button('Get Started'))).click();
  await gone(driver, button('Get Started'));
}
