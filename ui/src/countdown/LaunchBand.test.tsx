import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LaunchBand } from './LaunchBand';
import { HIDE_INSTANT_MS, LAUNCH_INSTANT_MS, launchCountdown } from './launchCountdown';

const SECOND = 1000;
const DAY = 86_400 * SECOND;

function digits(container: HTMLElement): string[] {
  return [...container.querySelectorAll('.launch-band__digit')].map((digit) => digit.textContent ?? '');
}

describe('launch countdown values', () => {
  it('pins both instants in UTC, whatever the machine zone', () => {
    expect(LAUNCH_INSTANT_MS).toBe(Date.UTC(2026, 5, 3, 22, 0, 0));
    expect(HIDE_INSTANT_MS).toBe(Date.UTC(2026, 5, 3, 22, 1, 0));
  });

  it.each([
    ['1.9 s before: fractions dropped', LAUNCH_INSTANT_MS - 1900, { launched: false, d: 0, h: 0, m: 0, s: 1 }],
    ['1 ms before', LAUNCH_INSTANT_MS - 1, { launched: false, d: 0, h: 0, m: 0, s: 0 }],
    ['1d 2h 3m 4s before', LAUNCH_INSTANT_MS - (DAY + (2 * 3600 + 3 * 60 + 4) * SECOND), { launched: false, d: 1, h: 2, m: 3, s: 4 }],
    ['100 days before', LAUNCH_INSTANT_MS - 100 * DAY, { launched: false, d: 100, h: 0, m: 0, s: 0 }],
    ['exactly at launch', LAUNCH_INSTANT_MS, { launched: true, d: 0, h: 0, m: 0, s: 0 }],
    ['during the live minute', HIDE_INSTANT_MS - 1, { launched: true, d: 0, h: 0, m: 0, s: 0 }],
  ])('%s', (_name, now, expected) => {
    expect(launchCountdown(now)).toEqual(expected);
  });

  it('is gone from the hide instant on', () => {
    expect(launchCountdown(HIDE_INSTANT_MS)).toBeNull();
    expect(launchCountdown(HIDE_INSTANT_MS + 365 * DAY)).toBeNull();
  });
});

describe('launch band', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  const renderAt = (now: number) => {
    vi.setSystemTime(now);
    return render(<LaunchBand />);
  };

  it('counts with label, four captioned units, colons and the fixed date', () => {
    const { container } = renderAt(LAUNCH_INSTANT_MS - (DAY + (2 * 3600 + 3 * 60 + 4) * SECOND));
    const band = screen.getByRole('timer');
    expect(band).toHaveClass('launch-band');
    expect(band).toHaveAttribute('aria-live', 'off');
    expect(screen.getByText('LANÇAMENTO')).toHaveClass('launch-band__label');
    expect(digits(container)).toEqual(['01', '02', '03', '04']);
    expect([...container.querySelectorAll('.launch-band__sub')].map((sub) => sub.textContent)).toEqual([
      'dias', 'horas', 'min', 'seg',
    ]);
    const colons = container.querySelectorAll('.launch-band__colon');
    expect(colons).toHaveLength(3);
    colons.forEach((colon) => {
      expect(colon).toHaveTextContent(':');
      expect(colon).toHaveAttribute('aria-hidden', 'true');
    });
    expect(screen.getByText('03 \u00b7 06 \u00b7 2026 \u2014 19:00')).toHaveClass('launch-band__date');
  });

  it('writes days past 99 with all their digits', () => {
    const { container } = renderAt(LAUNCH_INSTANT_MS - 100 * DAY);
    expect(digits(container)).toEqual(['100', '00', '00', '00']);
  });

  it('shows 00:00:00:01 at 1.9 s before the launch, then goes live on the ticks', async () => {
    const { container } = renderAt(LAUNCH_INSTANT_MS - 1900);
    expect(digits(container)).toEqual(['00', '00', '00', '01']);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(digits(container)).toEqual(['00', '00', '00', '00']);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(screen.getByText('SERVIDOR NO AR')).toHaveClass('launch-band__live-text');
  });

  it('is live, not a clock of zeros, exactly at the launch instant', () => {
    const { container } = renderAt(LAUNCH_INSTANT_MS);
    expect(screen.getByText('SERVIDOR NO AR')).toBeInTheDocument();
    expect(container.querySelector('.launch-band__live-dot')).toHaveAttribute('aria-hidden', 'true');
    expect(container.querySelector('.launch-band__clock')).toBeNull();
  });

  it('is absent and starts no timer exactly at the hide instant', () => {
    const { container } = renderAt(HIDE_INSTANT_MS);
    expect(container).toBeEmptyDOMElement();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('stays gone when the clock is set back after the hide instant', async () => {
    const { container } = renderAt(HIDE_INSTANT_MS - 1500);
    expect(screen.getByText('SERVIDOR NO AR')).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(container).toBeEmptyDOMElement();
    expect(vi.getTimerCount()).toBe(0);
    vi.setSystemTime(LAUNCH_INSTANT_MS - DAY);
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(container).toBeEmptyDOMElement();
  });

  it('counts from its creation, not from whole clock seconds', async () => {
    const { container } = renderAt(LAUNCH_INSTANT_MS - 10_500);
    expect(digits(container)[3]).toBe('10');
    await act(() => vi.advanceTimersByTimeAsync(999));
    expect(digits(container)[3]).toBe('10');
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(digits(container)[3]).toBe('09');
  });

  it('stops its timer when the page goes away', () => {
    const { unmount } = renderAt(LAUNCH_INSTANT_MS - DAY);
    expect(vi.getTimerCount()).toBe(1);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('shows the same time left on a machine in another time zone', () => {
    const saved = process.env.TZ;
    const remaining = (zone: string) => {
      process.env.TZ = zone;
      const { container, unmount } = renderAt(LAUNCH_INSTANT_MS - (5 * 3600 + 7) * SECOND);
      const shown = digits(container);
      unmount();
      return shown;
    };
    try {
      const inBrasilia = remaining('America/Sao_Paulo');
      expect(new Date(LAUNCH_INSTANT_MS).getHours()).toBe(19);
      const inTokyo = remaining('Asia/Tokyo');
      expect(new Date(LAUNCH_INSTANT_MS).getHours()).toBe(7);
      expect(inTokyo).toEqual(inBrasilia);
      expect(inTokyo).toEqual(['00', '05', '00', '07']);
    } finally {
      if (saved === undefined) delete process.env.TZ;
      else process.env.TZ = saved;
    }
  });
});
