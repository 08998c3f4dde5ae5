// Placeholder exports until this module is built; the shell imports these names.
export function AboutScreen() {
  return null;
}
export function HelpScreen() {
  return null;
}
export function UpdateBanner() {
  return null;
}
