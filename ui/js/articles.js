// Pure rules of the site's articles: reading the article list, its order and signature, the tag,
// address, image and summary of an article, and the unread counts behind the news badges. No DOM
// state: the HTML-to-text step is handed in, so the tests import this module as it is.

// Publication time in milliseconds; a missing or unreadable date counts as the epoch.
export function articleTime(article) {
  const t = Date.parse(article && typeof article.published_at === 'string' ? article.published_at : '');
  return Number.isFinite(t) ? t : 0;
}

// The site answers either an array of articles or an object whose `data` is that array. Anything
// else is no answer (null). Articles come out newest first; equal dates keep the site's order.
export function readArticles(reply) {
  let list = null;
  if (Array.isArray(reply)) list = reply;
  else if (reply && typeof reply === 'object' && Array.isArray(reply.data)) list = reply.data;
  if (!list) return null;
  return list
    .filter((a) => a && typeof a === 'object' && !Array.isArray(a))
    .map((a, i) => ({ a, i, t: articleTime(a) }))
    .sort((x, y) => y.t - x.t || x.i - y.i)
    .map((x) => x.a);
}

// What decides a redraw: the id, date and title of every article, in order.
export const articleSignature = (list) =>
  JSON.stringify((list || []).map((a) => [a.id ?? null, a.published_at ?? null, a.title ?? null]));

const text = (v) => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));

export function articleTag(article) {
  if (typeof article.slug === 'string' && article.slug.startsWith('notes-de-patch-')) return 'Notes de patch';
  const first = Array.isArray(article.tags) ? article.tags[0] : null;
  const name = first && typeof first === 'object' ? text(first.name).trim() : '';
  return name || 'Actu';
}

export const articleTitle = (article) => text(article.title);

// The article's own address when it is a trusted https address, else its page on the site (the
// home page when it has no slug either).
export function articleAddress(article, trusted, siteAddress) {
  const own = trusted(article.url, null);
  if (own) return own;
  const slug = text(article.slug);
  return slug ? siteAddress('/news/' + encodeURIComponent(slug)) : siteAddress('/');
}

// The article's picture when it is an https address on the network's sites, else `fallback`.
export const articleImage = (article, trusted, fallback) => trusted(article.image, null) || fallback;

export const SUMMARY_MAX = 90;

// Elements that break the text where they start and end, as a reader sees it; and elements whose
// text is never shown.
const BLOCKS = new Set(
  ('ADDRESS ARTICLE ASIDE BLOCKQUOTE BR DD DIV DL DT FIGCAPTION FIGURE FOOTER H1 H2 H3 H4 H5 H6 ' +
    'HEADER HR LI MAIN NAV OL P PRE SECTION TABLE TD TH TR UL').split(' '),
);
const UNSHOWN = new Set(['SCRIPT', 'STYLE', 'TEMPLATE', 'NOSCRIPT']);
const tagOf = (node) => (node.nodeType === 1 ? String(node.nodeName).toUpperCase() : '');

// The text under `root` (a parsed HTML node) with a space wherever a block or a line break
// separates words, so "<h2>Titre</h2><p>Corps</p>" reads "Titre Corps" and not "TitreCorps".
// Walked without recursion: the site's HTML may nest as deep as it likes.
export function visibleText(root) {
  const parts = [];
  let node = root.firstChild;
  while (node) {
    const tag = tagOf(node);
    if (node.nodeType === 3) parts.push(node.nodeValue);
    if (BLOCKS.has(tag)) parts.push(' ');
    if (node.nodeType === 1 && !UNSHOWN.has(tag) && node.firstChild) {
      node = node.firstChild;
      continue;
    }
    // Up to the next node to visit, closing the blocks left on the way.
    while (node && node !== root) {
      if (BLOCKS.has(tagOf(node))) parts.push(' ');
      if (node.nextSibling) {
        node = node.nextSibling;
        break;
      }
      node = node.parentNode;
    }
    if (node === root) break;
  }
  return parts.join('');
}

// The first of description, short content and content that has any text, reduced to its text,
// with white space collapsed, and cut to 90 characters followed by "…" when longer.
export function articleSummary(article, htmlToText) {
  for (const field of ['description', 'short_content', 'content']) {
    const raw = article[field];
    if (typeof raw !== 'string' || raw.trim() === '') continue;
    const plain = htmlToText(raw).replace(/\s+/g, ' ').trim();
    if (!plain) continue;
    const chars = Array.from(plain);
    return chars.length > SUMMARY_MAX ? chars.slice(0, SUMMARY_MAX).join('') + '…' : plain;
  }
  return '';
}

// Unread articles of a playable game: none when badges are off or no list is known; one when the
// game was never seen and there is any article; otherwise those newer than the last one seen.
export function unreadCount({ badgesOff, articles, seen }) {
  if (badgesOff || !Array.isArray(articles)) return 0;
  const last = Number(seen) || 0;
  if (last <= 0) return articles.length > 0 ? 1 : 0;
  return articles.filter((a) => articleTime(a) > last).length;
}

// Whether a row of the game view's list carries "NOUVEAU" (the list is newest first).
export function isNewArticle(article, index, seen) {
  const last = Number(seen) || 0;
  if (last <= 0) return index === 0;
  return articleTime(article) > last;
}

// What marking a game seen stores: the newest article's time. A list whose newest article has no
// date stores 1 ms instead of the epoch, which would read as "never seen" and keep the badge on.
export function seenMark(articles) {
  if (!Array.isArray(articles) || articles.length === 0) return null;
  return Math.max(1, articleTime(articles[0]));
}

export const badgeText = (count) => (count > 9 ? '9+' : String(count));
