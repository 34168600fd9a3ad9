// The committed images are what the host and page embed; their shape is part of
// the contract (sizes, 32-bit colour with transparency), so a careless re-render
// that changes it is caught here rather than on a Windows desktop.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const repo = (path: string) => join(root, path);

interface PngHeader {
  width: number;
  height: number;
  bitDepth: number;
  colourType: number;
}

function pngHeader(bytes: Buffer): PngHeader {
  expect(bytes.subarray(0, 8)).toEqual(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
  expect(bytes.toString('latin1', 12, 16)).toBe('IHDR');
  return {
    width: bytes.readUInt32BE(16),
    height: bytes.readUInt32BE(20),
    bitDepth: bytes[24],
    colourType: bytes[25],
  };
}

const RGBA_8 = { bitDepth: 8, colourType: 6 };

describe('rendered images', () => {
  // The page ships the logo at the size it is drawn (45 px tall) for 1x, 2x and 3x screens,
  // scaled down from the master (convert MASTER -filter Lanczos -resize WxH! -strip OUT):
  // each keeps the master's proportions to within a pixel and its transparency.
  it('header logo: the 2618 x 727 master and its drawn-size copies', () => {
    const master = pngHeader(readFileSync(repo('ui/assets-src/lunvar_logo_lateral.png')));
    expect(master).toEqual({ width: 2618, height: 727, ...RGBA_8 });
    for (const [suffix, scale] of [['', 1], ['@2x', 2], ['@3x', 3]] as const) {
      const copy = pngHeader(readFileSync(repo(`ui/src/assets/lunvar_logo_lateral${suffix}.png`)));
      expect({ ...copy, width: 0 }).toEqual({ width: 0, height: 45 * scale, ...RGBA_8 });
      expect(Math.abs(copy.width - (45 * scale * master.width) / master.height)).toBeLessThan(1);
    }
  });

  it('window icon is 32 x 32 RGBA', () => {
    expect(pngHeader(readFileSync(repo('host/resources/icon-32.png')))).toEqual({ width: 32, height: 32, ...RGBA_8 });
  });

  it('application icon holds 16 to 256 px images of 32 bits each', () => {
    const ico = readFileSync(repo('host/resources/app.ico'));
    expect([ico.readUInt16LE(0), ico.readUInt16LE(2)]).toEqual([0, 1]);
    const entries = Array.from({ length: ico.readUInt16LE(4) }, (_, index) => {
      const at = 6 + 16 * index;
      const size = ico[at] === 0 ? 256 : ico[at];
      const image = ico.subarray(ico.readUInt32LE(at + 12), ico.readUInt32LE(at + 12) + ico.readUInt32LE(at + 8));
      // Each image is either a PNG or a BMP info header followed by pixels.
      const bits = image[0] === 0x89 ? (pngHeader(image).colourType === 6 ? 32 : 0) : image.readUInt16LE(14);
      return { size, directoryBits: ico.readUInt16LE(at + 6), bits };
    });
    expect(entries).toEqual(
      [16, 24, 32, 48, 64, 256].map((size) => ({ size, directoryBits: 32, bits: 32 })),
    );
  });

  it('page mark and second image are SVG documents', () => {
    for (const name of ['lunvar.svg', 'lunvar_logo_lateral.svg']) {
      expect(readFileSync(repo(`ui/public/${name}`), 'utf8')).toMatch(/^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg"/);
    }
  });
});
