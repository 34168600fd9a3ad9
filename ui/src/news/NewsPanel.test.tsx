import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { NewsPanel } from './NewsPanel';

describe('news panel', () => {
  it.each(['NEWS_IDLE', 'NEWS_FETCHING'] as const)('shows the thirteen-row skeleton in %s', (status) => {
    const { container } = render(<NewsPanel newsState={{ status }} />);
    const skeleton = screen.getByLabelText('Carregando novidades');
    expect([...skeleton.children].map((row) => row.className)).toEqual([
      'sk sk--h2', 'sk sk--p sk--w80', 'sk sk--p sk--w60', 'sk sk--p sk--w90', 'sk--gap',
      'sk sk--h3', 'sk sk--p sk--w70', 'sk sk--p sk--w85', 'sk--gap',
      'sk sk--h3', 'sk sk--p sk--w55', 'sk sk--p sk--w75', 'sk sk--p sk--w65',
    ]);
    expect(container.querySelector('.news__header .news__eyebrow')).toHaveTextContent('Novidades');
    expect(container.querySelector('.news__rule')).not.toBeNull();
  });

  it('shows the notice, not the error, after a failure', () => {
    const { container } = render(<NewsPanel newsState={{ status: 'NEWS_FAILED', error: 'HTTP 404' }} />);
    expect(screen.getByText('Não foi possível carregar as novidades.')).toHaveClass('news__fail');
    expect(container).not.toHaveTextContent('HTTP 404');
    expect(screen.queryByLabelText('Carregando novidades')).toBeNull();
  });

  it('renders loaded Markdown inside the reading pane, the skeleton kept until the renderer is in', async () => {
    const { container } = render(<NewsPanel newsState={{ status: 'NEWS_LOADED', content: '## Patch 1.2\n\nNovo **mapa**.' }} />);
    expect(await screen.findByRole('heading', { level: 2, name: 'Patch 1.2' })).toBeInTheDocument();
    expect(screen.queryByLabelText('Carregando novidades')).toBeNull();
    expect(container.querySelector('.news__scroll > .news__reading > article.md strong')).toHaveTextContent('mapa');
  });

  it.each([0, { texto: 'x' }, undefined, null])('shows an empty reading pane for content %j', (content) => {
    const { container } = render(<NewsPanel newsState={{ status: 'NEWS_LOADED', content }} />);
    const article = container.querySelector('.news__reading > article.md');
    expect(article).not.toBeNull();
    expect(article?.childNodes).toHaveLength(0);
  });
});
