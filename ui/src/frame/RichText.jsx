import DOMPurify from 'dompurify';

// Question, option and guideline markup comes from school data: it is shown
// only after the allow-list sanitiser has removed scripts, event attributes,
// javascript: URLs, frames and objects.
const SANITIZE_OPTIONS = {
  USE_PROFILES: { html: true },
  FORBID_TAGS: ['iframe', 'frame', 'frameset', 'object', 'embed', 'base', 'link', 'meta'],
};

export function sanitizeMarkup(markup) {
  return DOMPurify.sanitize(markup === null || markup === undefined ? '' : String(markup), SANITIZE_OPTIONS);
}

export default function RichText({ html, className, as: Tag = 'div' }) {
  return <Tag className={className} dangerouslySetInnerHTML={{ __html: sanitizeMarkup(html) }} />;
}
