// The news section: skeleton while loading, a short notice on failure, the
// rendered Markdown once loaded. Drawn from the news state alone.
import { memo } from 'react';
import { renderMarkdown } from './markdown';
import type { NewsState } from './newsState';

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

function NewsBody({ newsState }: { newsState: NewsState }) {
  switch (newsState.status) {
    case 'NEWS_IDLE':
    case 'NEWS_FETCHING':
      return (
        <div className="skeleton" role="status" aria-label="Carregando novidades">
          {SKELETON_ROWS.map((classes, index) => (
            <div key={index} className={classes} />
          ))}
        </div>
      );
    case 'NEWS_FAILED':
      return <p className="news__fail">Não foi possível carregar as novidades.</p>;
    case 'NEWS_LOADED':
      return (
        <div className="news__reading">
          <article className="md">
            {typeof newsState.content === 'string' ? renderMarkdown(newsState.content) : null}
          </article>
        </div>
      );
    default: {
      const unknownState: never = newsState;
      void unknownState;
      return null;
    }
  }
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
