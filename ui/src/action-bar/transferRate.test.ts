// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { TransferMeter, formatTimeLeft, recordSample, transferText, type RateHistory } from './transferRate';

const KiB = 1024;
const MiB = 1024 * 1024;

/** The history after notices of [at ms, downloaded bytes], in order. */
function fed(samples: [number, number][]): RateHistory {
  return samples.reduce<RateHistory>((history, [at, downloaded]) => recordSample(history, at, downloaded), []);
}

/** One notice every `stepMs` from `from` to `to`, each `bytesPerStep` more than the last. */
function steady(from: number, to: number, stepMs: number, bytesPerStep: number, start = 0): [number, number][] {
  const out: [number, number][] = [];
  for (let at = from, n = 0; at <= to; at += stepMs, n += 1) out.push([at, start + n * bytesPerStep]);
  return out;
}

describe('the time left', () => {
  it.each<[number, string]>([
    [0.2, '1 s restante'],
    [1, '1 s restante'],
    [45, '45 s restantes'],
    [59.5, '1 min restante'],
    [60, '1 min restante'],
    [61, '2 min restantes'],
    [3599, '1 h restante'],
    [3601, '1 h 1 min restantes'],
    [7200, '2 h restantes'],
    [7500, '2 h 5 min restantes'],
  ])('%s s reads "%s"', (seconds, text) => {
    expect(formatTimeLeft(seconds)).toBe(text);
  });
});

describe('the speed and time left line', () => {
  const tenMiBps = steady(0, 5000, 100, MiB); // 50 MiB after 5 s
  it.each<[string, [number, number][], number, number | null, string | null]>([
    ['a steady 10 MiB/s with a minute to go', tenMiBps, 5000, 650 * MiB, '10.0 MB/s · 1 min restante'],
    ['seconds to go', steady(0, 2000, 500, MiB), 2000, 34 * MiB, '2.0 MB/s · 15 s restantes'],
    ['hours to go on a slow line', steady(0, 5000, 1000, 100 * KiB), 5000, 500 * KiB + 1024 * MiB, '100.0 KB/s · 2 h 55 min restantes'],
    ['an unknown total: the speed alone', tenMiBps, 5000, null, '10.0 MB/s'],
    ['the total reached: the speed alone', tenMiBps, 5000, 50 * MiB, '10.0 MB/s'],
    ['a stall in its fifth second: the rate decays', tenMiBps, 9999, 650 * MiB, '200.8 KB/s · 51 min restantes'],
    ['five seconds without progress: nothing', tenMiBps, 10_000, 650 * MiB, null],
    ['notices that bring no bytes are no progress', [[0, 0], ...steady(100, 5100, 100, 0, MiB)], 5100, 10 * MiB, null],
    ['less than a second measured: nothing yet', steady(0, 900, 100, MiB), 900, 650 * MiB, null],
    ['only the last five seconds count', [...steady(0, 10_000, 100, MiB), ...steady(11_000, 15_000, 1000, MiB, 101 * MiB)], 15_000, null, '1.0 MB/s'],
    ['a download started over measures afresh', [...tenMiBps, [5100, MiB], [6100, 2 * MiB], [7100, 3 * MiB]], 7100, null, '1.0 MB/s'],
  ])('%s', (_case, samples, now, total, text) => {
    const history = fed(samples);
    const downloaded = samples[samples.length - 1][1];
    expect(transferText({ downloaded, total, percent: null }, history, now)).toBe(text);
  });

  it('keeps only the anchor and the last five seconds', () => {
    const history = fed(steady(0, 20_000, 100, MiB));
    expect(history[0].at).toBe(15_000);
    expect(history).toHaveLength(51);
  });
});

describe('a download rebuilt from the previous archive', () => {
  // Each second 10 MiB copied and 1 MiB from the network; 20 MiB to fetch in all.
  const notices = steady(0, 5000, 1000, MiB).map(([at, received]) => ({ at, downloaded: 11 * received, received }));
  it.each<[string, number | null | undefined, string | null]>([
    ['measures the network, not the copying', 20 * MiB, '1.0 MB/s · 15 s restantes'],
    ['without what is left to fetch, the rest of the archive stands in', undefined, '1.0 MB/s · 3 min restantes'],
  ])('%s', (_case, receiveTotal, text) => {
    let now = 0;
    const meter = new TransferMeter(() => now);
    let line: string | null = null;
    for (const n of notices) {
      now = n.at;
      line = meter.read({ downloaded: n.downloaded, total: 200 * MiB, percent: null, received: n.received, receive_total: receiveTotal });
    }
    expect(line).toBe(text);
  });
});
