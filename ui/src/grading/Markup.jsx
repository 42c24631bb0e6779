import { sanitizeMarkup } from '../frame/RichText.jsx';

// School-data markup, sanitised. A script shows hundreds of questions and options, most of
// them plain text: those skip the sanitiser's parse, and the rest are cleaned once each.
const cleaned = new Map();
const CACHE_LIMIT = 5000;

export function cleanMarkup(markup) {
  const text = markup === null || markup === undefined ? '' : String(markup);
  let clean = cleaned.get(text);
  if (clean === undefined) {
    clean = sanitizeMarkup(text);
    if (cleaned.size >= CACHE_LIMIT) cleaned.clear();
    cleaned.set(text, clean);
  }
  return clean;
}

export default function Markup({ html, as: Tag = 'div', className }) {
  const text = html === null || html === undefined ? '' : String(html);
  if (!/[<&]/.test(text)) return <Tag className={className}>{text}</Tag>;
  return <Tag className={className} dangerouslySetInnerHTML={{ __html: cleanMarkup(text) }} />;
}
