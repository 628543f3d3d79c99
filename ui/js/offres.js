// Pure rules of the shop view: the feed's shape, which sections a feed gives, the French price,
// percentage and countdown notations, the ribbons and the picture of an offer. No DOM, no state.

export const SHOP_EVERY_MS = 300000;
export const SHOP_RETRY_MS = 30000;

// The feed's key of each shop segment.
export const SEGMENT_GAME = { summit: 'bramble', skyreach: 'skyreach' };

export const feedValid = (feed) =>
  !!feed && typeof feed === 'object' && !Array.isArray(feed) && feed.version === 1 && Array.isArray(feed.games);

export function gameEntry(feed, segment) {
  if (!feedValid(feed)) return null;
  const key = SEGMENT_GAME[segment];
  return feed.games.find((g) => g && typeof g === 'object' && g.game === key) || null;
}

const isObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const finite = (v) => typeof v === 'number' && Number.isFinite(v);

// End of a limited offer in milliseconds, or null when it has none that can be read.
export function offerEnd(category) {
  if (!isObject(category) || category.limited !== true) return null;
  const t = Date.parse(typeof category.ends_at === 'string' ? category.ends_at : '');
  return Number.isFinite(t) ? t : null;
}

export const namedPackages = (category) =>
  (Array.isArray(category.packages) ? category.packages : []).filter((p) => isObject(p) && typeof p.name === 'string' && p.name !== '');

// The sections a game's entry gives at `now`, in feed order, and until when they hold: the end of
// the soonest limited offer shown (Infinity when none).
export function planSections(entry, now) {
  const sections = [];
  let validUntil = Infinity;
  const categories = entry && Array.isArray(entry.categories) ? entry.categories : [];
  for (const category of categories) {
    if (!isObject(category) || !Array.isArray(category.packages)) continue;
    const end = offerEnd(category);
    if (end !== null && end <= now) continue;
    const packages = namedPackages(category);
    if (!packages.length) continue;
    if (end !== null) validUntil = Math.min(validUntil, end);
    sections.push({ category, end, packages });
  }
  return { sections, validUntil };
}

const EUROS = new Intl.NumberFormat('fr-FR', { style: 'currency', currency: 'EUR' });
export const formatEuros = (n) => EUROS.format(n);

export function formatGoal(n) {
  return n.toLocaleString('fr-FR', { maximumFractionDigits: 2 }) + ' %';
}
export const goalFill = (n) => Math.min(100, Math.max(0, n));

export const roundedDiscount = (pkg) => (finite(pkg.discount) ? Math.round(pkg.discount) : 0);

// The number in a price text: a decimal comma is accepted, every other character is dropped.
export function priceFromText(textValue) {
  const cleaned = String(textValue).replace(/,/g, '.').replace(/[^0-9.-]/g, '');
  if (!/\d/.test(cleaned)) return null;
  const n = Number(cleaned);
  return Number.isFinite(n) ? n : null;
}

export function priceText(pkg) {
  const ownText = typeof pkg.price_text === 'string' ? pkg.price_text : null;
  if (pkg.price === 0) return 'Gratuit';
  if (finite(pkg.price) && (ownText === null || ownText === '' || ownText.includes('€'))) return formatEuros(pkg.price);
  return ownText || '';
}

// The struck-through price before the discount, or null.
export function oldPriceText(pkg) {
  if (roundedDiscount(pkg) <= 0) return null;
  const original = typeof pkg.original_price_text === 'string' ? pkg.original_price_text.trim() : '';
  if (!original) return null;
  if (!original.includes('€')) return original;
  const n = priceFromText(original);
  return n === null ? original : formatEuros(n);
}

export function ribbons(category, pkg) {
  const out = [];
  if (category.limited === true) out.push('Édition limitée');
  const d = roundedDiscount(pkg);
  if (d > 0) out.push(`-${d} %`);
  if (pkg.price === 0) out.push('Gratuit');
  return out;
}

// Local pictures of The Summit's packages, by the first pattern found in the name.
const SUMMIT_ART = [
  ['coin', 'assets/shop/coin.png'],
  ['structure', 'assets/shop/pack1.jpg'],
  ['reforged', 'assets/shop/pack2.jpg'],
  ['extended', 'assets/shop/pack3.jpg'],
  ['etb', 'assets/shop/pack5.jpg'],
  ['premium', 'assets/shop/pack6.jpg'],
];

// { src, whole }: `whole` pictures are shown entire, the others cover their frame.
export function localArt(pkg, segment, background) {
  if (segment === 'summit') {
    const name = String(pkg.name).toLowerCase();
    for (const [pattern, src] of SUMMIT_ART) {
      if (name.includes(pattern)) return { src, whole: pattern === 'coin' };
    }
  }
  return { src: background, whole: false };
}

// The site's picture when its address is trusted (http allowed), else the local art.
export function offerImage(pkg, segment, trusted, background) {
  const site = trusted(pkg.image, null, true);
  if (site) return { src: site, whole: true, site: true };
  return { ...localArt(pkg, segment, background), site: false };
}

const two = (n) => String(n).padStart(2, '0');

// "Fin dans [D j ]HH h MM min SS s", rounding the time left up to the second.
export function countdownText(msLeft) {
  let s = Math.max(0, Math.ceil(msLeft / 1000));
  const days = Math.floor(s / 86400);
  s -= days * 86400;
  const h = Math.floor(s / 3600);
  s -= h * 3600;
  const m = Math.floor(s / 60);
  s -= m * 60;
  return 'Fin dans ' + (days > 0 ? `${days} j ` : '') + `${two(h)} h ${two(m)} min ${two(s)} s`;
}

// The daily ticket page: in The Summit's entry, the first category with a free package, when its
// address is trusted https; otherwise `fallback`.
export function dailyTicketAddress(feed, trusted, fallback) {
  const entry = gameEntry(feed, 'summit');
  const categories = entry && Array.isArray(entry.categories) ? entry.categories : [];
  const free = categories.find((c) => isObject(c) && Array.isArray(c.packages) && c.packages.some((p) => isObject(p) && p.price === 0));
  return (free && trusted(free.url, null)) || fallback;
}

// Local date as YYYY-MM-DD.
export function localDay(t = Date.now()) {
  const d = new Date(t);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}
