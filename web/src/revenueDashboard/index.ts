// Placeholder export until this module is built; the shell imports this name.
export function RevenueScreen() {
  return null;
}
