// The news section: skeleton while loading, a short notice on failure, the
// rendered Markdown once loaded. Drawn from the news state and the renderer's arrival.
import { memo, useEffect, useState, type ReactNode } from 'react';
import type { NewsState } from './newsState';

type Renderer = typeof import('./markdown');

// The CommonMark parser is the larger part of the page's script. It is fetched with the news,
// while the page waits on the network, so it never holds back the window's first paint nor the
// launcher's checks; once loaded, it stays for the page's life.
let loaded: Renderer | undefined;
let loading: Promise<Renderer> | undefined;

/** The Markdown renderer once `wanted` has asked for it, or 'failed' if it could not be loaded. */
function useRenderer(wanted: boolean): Renderer | 'failed' | undefined {
  const [renderer, setRenderer] = useState<Renderer | 'failed' | undefined>(loaded);
  useEffect(() => {
    if (!wanted || renderer !== undefined) return;
    let live = true;
    loading ??= import('./markdown').then((module) => (loaded = module));
    loading.then(
      (module) => live && setRenderer(module),
      () => {
        loading = undefined;
        if (live) setRenderer('failed');
      },
    );
    return () => {
      live = false;
    };
  }, [wanted, renderer]);
  return renderer;
}

// Thirteen placeholder rows shaped like a short article: heading, lines, gaps.
const SKELETON_ROWS = [
  'sk sk--h2',
  'sk sk--p sk--w80',
  'sk sk--p sk--w60',
  'sk sk--p sk--w90',
  'sk--gap',
  'sk sk--h3',
  'sk sk--p sk--w70',
  'sk sk--p sk--w85',
  'sk--gap',
  'sk sk--h3',
  'sk sk--p sk--w55',
  'sk sk--p sk--w75',
  'sk sk--p sk--w65',
] as const;

const skeleton = (
  <div className="skeleton" role="status" aria-label="Carregando novidades">
    {SKELETON_ROWS.map((classes, index) => (
      <div key={index} className={classes} />
    ))}
  </div>
);
const failure = <p className="news__fail">Não foi possível carregar as novidades.</p>;

function NewsBody({ newsState }: { newsState: NewsState }) {
  const renderer = useRenderer(newsState.status === 'NEWS_FETCHING' || newsState.status === 'NEWS_LOADED');
  switch (newsState.status) {
    case 'NEWS_IDLE':
    case 'NEWS_FETCHING':
      return skeleton;
    case 'NEWS_FAILED':
      return failure;
    case 'NEWS_LOADED': {
      if (typeof newsState.content !== 'string') return <Reading />;
      if (renderer === 'failed') return failure;
      return renderer === undefined ? skeleton : <Reading>{renderer.renderMarkdown(newsState.content)}</Reading>;
    }
    default: {
      const unknownState: never = newsState;
      void unknownState;
      return null;
    }
  }
}

function Reading({ children }: { children?: ReactNode }) {
  return (
    <div className="news__reading">
      <article className="md">{children}</article>
    </div>
  );
}

/**
 * Drawn again only when the news state changes: the page redraws every frame of a
 * download, and parsing and rendering a long article each time would eat the frame.
 */
export const NewsPanel = memo(function NewsPanel({ newsState }: { newsState: NewsState }) {
  return (
    <section className="news">
      <div className="news__header">
        <span className="news__eyebrow">Novidades</span>
        <div className="news__rule" />
      </div>
      <div className="news__scroll">
        <NewsBody newsState={newsState} />
      </div>
    </section>
  );
});
