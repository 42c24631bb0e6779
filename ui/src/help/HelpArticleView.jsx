import { findCategory, networkBadgeLabel, relatedArticles, relatedSummary, roleBadgeLabel } from './helpView.js';

// Article texts are plain text: React escapes them, and `white-space: pre-line`
// keeps the line breaks of descriptions and solutions.
export default function HelpArticleView({ article, onSelectArticle, onBack, onNavigateTab }) {
  const category = findCategory(article.categoryId);
  const prerequisites = article.prerequisites ?? [];
  const content = article.content ?? [];
  const steps = article.steps ?? [];
  const troubleshooting = article.troubleshooting ?? [];
  const faqs = article.faqs ?? [];
  const related = relatedArticles(article);
  const link = article.actionLink;

  return (
    <article className="help-article">
      <div className="help-article-top">
        <button type="button" className="btn-ghost btn-size-sm" onClick={onBack}>
          <span aria-hidden="true">‹</span> Back to Overview
        </button>
        <nav className="help-breadcrumb" aria-label="Breadcrumb">
          <span>Help Center</span>
          <span className="help-breadcrumb-sep">/</span>
          <span>{category ? category.title : 'Guide'}</span>
          <span className="help-breadcrumb-sep">/</span>
          <span className="help-breadcrumb-current">{article.title}</span>
        </nav>
      </div>

      <div className="help-article-badges">
        <span className="badge badge-info">{roleBadgeLabel(article.targetRole)}</span>
        <span className="badge badge-neutral">{networkBadgeLabel(article.connectivity)}</span>
        <span className="badge badge-neutral">⏱️ {article.estimatedMinutes} min read</span>
      </div>

      <h2 className="help-article-title">{article.title}</h2>
      <p className="help-article-summary">{article.summary}</p>

      {prerequisites.length > 0 && (
        <section className="help-prereq">
          <h3>⚠️ Prerequisites & Requirements</h3>
          <ul>
            {prerequisites.map((item, i) => (
              <li key={i}>{item}</li>
            ))}
          </ul>
        </section>
      )}

      {content.map((paragraph, i) => (
        <p key={i} className="help-paragraph">
          {paragraph}
        </p>
      ))}

      {steps.length > 0 && (
        <section className="help-section">
          <h3>Step-by-Step Instructions</h3>
          <ol className="help-steps">
            {steps.map((step, i) => (
              <li key={i} className="help-step">
                <span className="help-step-number">{i + 1}</span>
                <div className="help-step-body">
                  <h4>{step.title}</h4>
                  <p className="help-pre-line">{step.description}</p>
                  {step.codeSnippet && <pre className="help-code">{step.codeSnippet}</pre>}
                  {step.tipNote && (
                    <p className="help-tip">
                      💡 <strong>Tip:</strong> {step.tipNote}
                    </p>
                  )}
                  {step.warningNote && (
                    <p className="help-warning">
                      ⚠️ <strong>Warning:</strong> {step.warningNote}
                    </p>
                  )}
                </div>
              </li>
            ))}
          </ol>
        </section>
      )}

      {troubleshooting.length > 0 && (
        <section className="help-section">
          <h3>Common Diagnostic Recovery</h3>
          {troubleshooting.map((entry, i) => (
            <div key={i} className="help-trouble">
              <p className="help-trouble-issue">⚠️ Problem: {entry.issue}</p>
              <p>
                <strong>Likely Cause:</strong> {entry.cause}
              </p>
              <p className="help-pre-line">
                <strong>Actionable Solution:</strong> {entry.solution}
              </p>
            </div>
          ))}
        </section>
      )}

      {faqs.length > 0 && (
        <section className="help-section">
          <h3>Frequently Asked Questions</h3>
          {faqs.map((faq, i) => (
            <div key={i} className="help-faq">
              <p className="help-faq-question">❓ {faq.question}</p>
              <p>{faq.answer}</p>
            </div>
          ))}
        </section>
      )}

      {link && link.tabId && onNavigateTab ? (
        <button type="button" className="btn-primary help-action" onClick={() => onNavigateTab(link.tabId)}>
          {link.label} →
        </button>
      ) : link && link.externalUrl ? (
        <p className="help-action">
          <strong>Portal Route:</strong> <code className="help-inline-code">{link.externalUrl}</code>
        </p>
      ) : null}

      {related.length > 0 && (
        <section className="help-section">
          <h3>Related Topics & Next Steps</h3>
          <div className="help-related">
            {related.map((other) => (
              <button
                type="button"
                key={other.id}
                className="help-related-card"
                onClick={() => onSelectArticle(other.id)}
              >
                <span className="help-related-title">{other.title} →</span>
                <span className="help-related-summary">{relatedSummary(other.summary)}</span>
              </button>
            ))}
          </div>
        </section>
      )}
    </article>
  );
}
