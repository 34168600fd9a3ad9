// Placeholder news panel: an empty section until the news feature lands.
export function NewsPanel() {
  return <section className="news" />;
}
