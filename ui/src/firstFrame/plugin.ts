// Runs at build time, in Node (a Vite plugin): writes the page's first frame into index.html, so
// the window paints the launcher from the document alone, before the script has arrived, and the
// page's script then takes that markup over (hydration) without drawing it again. The page's style
// rules come inside the document too.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { build, type HtmlTagDescriptor, type Plugin, type PluginOption } from 'vite';
import { criticalCss } from './criticalCss.ts';
import type { FirstFrame } from './render.tsx';

export interface FirstFrameOptions {
  /** The page's own define, so the render sees the same build facts as the page. */
  define: Record<string, string>;
  /** Makes the plugins the page is compiled with (React's), afresh for the render's own build. */
  plugins: () => PluginOption[];
  /** Origins the page's first requests go to: their connections open while the document loads. */
  preconnect: string[];
}

const ROOT_ELEMENT = '<div id="root"></div>';
const SHEET_LINK = /<link rel="stylesheet"[^>]*href="([^"]+)"[^>]*>\s*/g;

/** The first frame, from the page's own components compiled for Node. */
async function renderFirstFrame(options: FirstFrameOptions, root: string): Promise<FirstFrame> {
  const out = await mkdtemp(join(tmpdir(), 'lunvar-first-frame-'));
  try {
    await build({
      configFile: false,
      root,
      logLevel: 'warn',
      publicDir: false,
      define: options.define,
      plugins: options.plugins(),
      // React and its server renderer go into the one file, so it runs from anywhere.
      ssr: { noExternal: true },
      build: {
        ssr: join(root, 'src/firstFrame/render.tsx'),
        outDir: out,
        emptyOutDir: true,
        assetsInlineLimit: 0,
        rollupOptions: { output: { entryFileNames: 'render.mjs' } },
      },
    });
    const module = (await import(pathToFileURL(join(out, 'render.mjs')).href)) as {
      renderFirstFrame(): FirstFrame;
    };
    return module.renderFirstFrame();
  } finally {
    await rm(out, { recursive: true, force: true });
  }
}

/** Every file the markup refers to must be one the page's build wrote, under the same name. */
function checkReferences(markup: string, written: Set<string>): void {
  const urls = [...markup.matchAll(/\s(?:src|srcset|imagesrcset|href)="([^"]+)"/gi)].flatMap((found) =>
    found[1].split(',').map((candidate) => candidate.trim().split(/\s+/)[0]),
  );
  for (const url of urls) {
    if (url.startsWith('/') && !written.has(url.slice(1))) {
      throw new Error(`the first frame refers to ${url}, which the page's build did not write`);
    }
  }
}

export function firstFrame(options: FirstFrameOptions): Plugin {
  let root = process.cwd();
  return {
    name: 'lunvar-first-frame',
    configResolved(config) {
      root = config.root;
    },
    transformIndexHtml: {
      order: 'post',
      async handler(html, ctx) {
        const tags: HtmlTagDescriptor[] = options.preconnect.map((origin) => ({
          tag: 'link',
          attrs: { rel: 'preconnect', href: origin, crossorigin: 'anonymous' },
          injectTo: 'head-prepend',
        }));
        // The development server draws the page from its script alone.
        if (!ctx.bundle) return { html, tags };
        if (!html.includes(ROOT_ELEMENT)) throw new Error(`index.html has no empty ${ROOT_ELEMENT}`);

        const { head, markup } = await renderFirstFrame(options, root);
        checkReferences(head + markup, new Set(Object.keys(ctx.bundle)));
        let page = html
          .replace('</title>', `</title>\n    ${head}`)
          .replace(ROOT_ELEMENT, `<div id="root">${markup}</div>`);

        // No style sheet is fetched: WebKit holds its first paint of a page with little text while
        // any sheet is still loading, wherever its link stands. The frame's own rules come first,
        // in the head; the whole sheet, for everything drawn later, follows the markup, where it
        // keeps the sheet's own order of rules.
        const sheets = [...page.matchAll(SHEET_LINK)].map(([, href]) => {
          const name = href.replace(/^\//, '');
          const asset = ctx.bundle?.[name];
          if (!asset || asset.type !== 'asset') throw new Error(`the page's build wrote no style sheet ${href}`);
          delete ctx.bundle?.[name];
          return String(asset.source);
        });
        page = page.replace(SHEET_LINK, '');
        const css = sheets.join('\n');
        if (/<\/style/i.test(css)) throw new Error('the style sheet holds "</style", which would end its element');
        page = page
          .replace('</head>', `<style>${criticalCss(css, page)}</style>\n  </head>`)
          .replace('</body>', `<style>${css}</style>\n  </body>`);
        return { html: page, tags };
      },
    },
  };
}
