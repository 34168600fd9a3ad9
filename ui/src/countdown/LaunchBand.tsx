// Placeholder launch band: shows nothing until the countdown feature lands.
export function LaunchBand() {
  return null;
}
