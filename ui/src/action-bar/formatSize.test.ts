// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { formatSize } from './formatSize';

describe('formatSize', () => {
  it.each([
    [0, '0.0 KB'],
    [1023, '1.0 KB'],
    [1536, '1.5 KB'],
    [256, '0.3 KB'], // 0.25 KB: a tie goes up
    [1048575, '1024.0 KB'], // just below a MiB still reads in KB
    [1048576, '1.0 MB'],
    [1310720, '1.3 MB'], // 1.25 MB: a tie goes up
    [1572864000, '1500.0 MB'], // no thousands separator
    [5 * 1024 ** 3 + 52428, '5120.0 MB'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});
