import { useId, useState } from 'react';
import { helpArticles } from './helpArticles';

export function HelpScreen() {
  const [selectedId, setSelectedId] = useState(helpArticles[0].id);
  const article = helpArticles.find((a) => a.id === selectedId) ?? helpArticles[0];
  const titleId = useId();
  return (
    <div className="info-page help-page">
      <h1 className="info-heading">Help</h1>
      <div className="help-panes">
        <nav className="help-list" aria-label="Help articles">
          {helpArticles.map((a) => (
            <button
              key={a.id}
              type="button"
              className={a.id === article.id ? 'help-list-item selected' : 'help-list-item'}
              aria-current={a.id === article.id ? 'true' : undefined}
              onClick={() => setSelectedId(a.id)}
            >
              {a.title}
            </button>
          ))}
        </nav>
        {/* Focusable, so that the keyboard scrolls the article; named by its title. */}
        <div className="help-reader" tabIndex={0} role="region" aria-labelledby={titleId}>
          <article className="help-card">
            <h2 id={titleId} className="help-title">
              {article.title}
            </h2>
            <div className="help-article">{article.content}</div>
          </article>
        </div>
      </div>
    </div>
  );
}
