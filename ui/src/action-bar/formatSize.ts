// Byte counts as the action bar writes them: one decimal, a full stop, " KB" or " MB".

const kib = 1024;
const mib = 1048576;

/** Rounds to the nearest tenth of the exact quotient n / divisor, ties upward. */
function tenths(n: number, divisor: number): string {
  // Work in integers where we can: 10n / divisor is exact for every byte count below
  // 2^53 / 10, so a tie is a true tie and not a floating-point accident.
  const scaled = (n * 10) / divisor;
  let whole = Math.floor(scaled);
  const remainder = n * 10 - whole * divisor;
  if (remainder * 2 >= divisor) whole += 1;
  return `${Math.floor(whole / 10)}.${whole % 10}`;
}

export function formatSize(bytes: number): string {
  return bytes < mib ? `${tenths(bytes, kib)} KB` : `${tenths(bytes, mib)} MB`;
}
