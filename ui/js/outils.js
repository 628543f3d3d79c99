// Pure helpers of the pages: formatting, progress steps, the background zoom curve and the
// trusted-address check. No DOM, no state: imported as they are by the tests.

export const hasOwn = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

// Below 1 GiB in whole MiB (at least 1) "Mo", else GiB with one decimal and a comma "Go".
export function formatSize(bytes) {
  const b = Number(bytes);
  if (!Number.isFinite(b) || b <= 0) return '';
  const gib = 1024 ** 3;
  if (b < gib) return `${Math.max(1, Math.round(b / 1024 ** 2))} Mo`;
  return `${(b / gib).toFixed(1).replace('.', ',')} Go`;
}

export function formatPlaytime(ms) {
  const minutes = Math.floor(Math.max(0, Number(ms) || 0) / 60000);
  if (minutes < 60) return `${minutes} min`;
  return `${Math.floor(minutes / 60)} h ${String(minutes % 60).padStart(2, '0')}`;
}

// Whole days between the local midnights of `then` and `now`.
export function relativeDay(then, now = Date.now()) {
  const midnight = (t) => {
    const d = new Date(t);
    return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  };
  const days = Math.round((midnight(now) - midnight(then)) / 86400000);
  if (days <= 0) return "aujourd'hui";
  if (days === 1) return 'hier';
  return `il y a ${days} jours`;
}

// The progress step named by a status text; null leaves the steps as they are.
export function stepForText(type, launching) {
  const t = String(type || '').toLowerCase();
  if (t.includes('java')) return 'java';
  if (t.includes('fichiers') || t.includes('téléchargement (') || t.includes('prêt')) return 'files';
  return launching ? 'launch' : null;
}

export function clampPercent(p) {
  if (typeof p !== 'number' || !Number.isFinite(p)) return 0;
  return Math.min(100, Math.max(0, p));
}

// CSS ease-in-out (cubic Bézier 0.42, 0, 0.58, 1) at x, solved for the curve parameter by bisection.
export function easeInOut(x) {
  const bez = (s, p1, p2) => 3 * (1 - s) * (1 - s) * s * p1 + 3 * (1 - s) * s * s * p2 + s * s * s;
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 20; i++) {
    const mid = (lo + hi) / 2;
    if (bez(mid, 0.42, 0.58) < x) lo = mid;
    else hi = mid;
  }
  const s = (lo + hi) / 2;
  return bez(s, 0, 1);
}

// Background zoom at `elapsedMs`: 1.03 → 1.09 over 30 s and back, in steps of 0.001.
export function zoomAt(elapsedMs) {
  const t = (elapsedMs / 1000) % 60;
  const phase = t < 30 ? t / 30 : (60 - t) / 30;
  return Math.round((1.03 + 0.06 * easeInOut(phase)) * 1000) / 1000;
}

// The web view, drawing without the GPU, paints the bounding box of a frame's changes as soon as
// they make more than ten rectangles. It keeps the changes as a region of horizontal bands: a band
// holds one rectangle per particle crossing it, and neighbouring bands crossed by the same
// particles make one. `damageRects` counts them for vertical spans ({ top, bottom }) at different
// horizontal places; particles side by side could only merge, so the count never falls short.
export const DAMAGE_RECT_LIMIT = 10;

// The animation clock counts rectangles dozens of times a frame: the counting works in scratch
// arrays kept between calls, so it leaves no garbage behind.
const scratch = { size: 0 };
function scratchFor(n) {
  if (scratch.size < n) {
    const size = Math.max(32, 2 * n);
    Object.assign(scratch, {
      size,
      y: new Float64Array(2 * size),
      enter: new Uint8Array(2 * size),
      order: new Int32Array(2 * size),
      on: new Uint8Array(size),
      was: new Uint8Array(size),
    });
  }
  return scratch;
}

// `extra`, when given, is counted as one more span after `spans`.
export function damageRects(spans, extra = null) {
  const n = spans.length + (extra ? 1 : 0);
  const { y, enter, order, on, was } = scratchFor(n);
  const edges = 2 * n;
  for (let k = 0; k < n; k++) {
    const s = k < spans.length ? spans[k] : extra;
    y[2 * k] = s.top;
    enter[2 * k] = 1;
    y[2 * k + 1] = s.bottom;
    enter[2 * k + 1] = 0;
    on[k] = was[k] = 0;
  }
  // Edges in order of height, those at one height in the order given (a stable insertion sort:
  // there are a few dozen at most).
  for (let i = 0; i < edges; i++) {
    let j = i - 1;
    for (; j >= 0 && y[order[j]] > y[i]; j--) order[j + 1] = order[j];
    order[j + 1] = i;
  }
  // The spans crossing a band; a band is counted when that set changes.
  let count = 0;
  let size = 0;
  for (let i = 0; i < edges; ) {
    const at = y[order[i]];
    for (; i < edges && y[order[i]] === at; i++) {
      const e = order[i];
      const k = e >> 1;
      if (enter[e] && !on[k]) size++;
      else if (!enter[e] && on[k]) size--;
      on[k] = enter[e];
    }
    let same = true;
    for (let k = 0; k < n && same; k++) same = on[k] === was[k];
    if (size && !same) count += size;
    for (let k = 0; k < n; k++) was[k] = on[k];
  }
  return count;
}

// Splits the particles to draw ({ p, span, wait }) into two halves drawn on consecutive frames,
// each making at most `limit` rectangles, halves that share no band preferred, then the smaller
// one. `steady` are the spans that other animations (a pulsing dot) damage on every frame: both
// halves count them. A particle that fits in neither half waits where it is for the next scene;
// the longest waiting go first, so a crowded band delays a particle by a scene or two, never more.
export function splitDamage(items, limit = DAMAGE_RECT_LIMIT, steady = []) {
  const rects = damageRects(steady);
  const halves = [0, 1].map(() => ({ list: [], spans: steady.slice(), rects }));
  const order = items.slice().sort((a, b) => (b.wait || 0) - (a.wait || 0) || a.span.top - b.span.top);
  for (const item of order) {
    // A particle alone on its bands adds one rectangle; one sharing a band is counted in full.
    // The half it shares no band with goes first, then the one holding fewer.
    let best = null;
    let bestShared = false;
    let bestRects = 0;
    for (const half of halves) {
      let shared = false;
      for (const x of half.spans) {
        if (x.top < item.span.bottom && item.span.top < x.bottom) {
          shared = true;
          break;
        }
      }
      const rects = shared ? damageRects(half.spans, item.span) : half.rects + 1;
      if (rects > limit) continue;
      if (!best || (bestShared && !shared) || (bestShared === shared && half.list.length < best.list.length)) {
        best = half;
        bestShared = shared;
        bestRects = rects;
      }
    }
    if (best) {
      best.list.push(item.p);
      best.spans.push(item.span);
      best.rects = bestRects;
    }
  }
  return [halves[0].list, halves[1].list];
}

// `hex` (#rgb or #rrggbb) mixed with white, `share` of it; white when it cannot be read.
export function mixWithWhite(hex, share) {
  const m = /^#([0-9a-f]{6})$/i.exec(hex) || /^#([0-9a-f]{3})$/i.exec(hex);
  if (!m) return '#ffffff';
  const digits = m[1].length === 3 ? [...m[1]].map((c) => c + c).join('') : m[1];
  const channel = (i) => Math.round(parseInt(digits.slice(i, i + 2), 16) * share + 255 * (1 - share));
  return `rgb(${channel(0)}, ${channel(2)}, ${channel(4)})`;
}

// An address taken from site data is used only when it is https (or http when allowed), carries no
// credentials and points at one of `domains` or a sub-domain; otherwise the caller's fallback.
export function trustedUrlAmong(domains, address, fallback, allowHttp = false) {
  try {
    const u = new URL(String(address));
    const okScheme = u.protocol === 'https:' || (allowHttp && u.protocol === 'http:');
    if (!okScheme || u.username || u.password) return fallback;
    const host = u.hostname.toLowerCase();
    if (!domains.some((d) => host === d || host.endsWith('.' + d))) return fallback;
    return u.href;
  } catch {
    return fallback;
  }
}

// The host name of an address, or the text itself when it does not parse.
export function hostOf(address) {
  try {
    return new URL(address).hostname;
  } catch {
    return String(address);
  }
}
