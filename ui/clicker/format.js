// Number writing of the mini-game: short mode with French suffixes, full mode with digit grouping.

export const SUFFIXES = ['', 'k', 'M', 'Md', 'Bn', 'Bd', 'Tn', 'Td', 'Qn', 'Qd'];

const comma = (text) => text.replace('.', ',');
const NARROW_NBSP = '\u202f';

function group(intText) {
  return intText.replace(/\B(?=(\d{3})+(?!\d))/g, NARROW_NBSP);
}

export function formatNumber(n, mode = 'short') {
  if (n === Infinity) return '∞';
  if (n === -Infinity) return '-∞';
  if (typeof n !== 'number' || Number.isNaN(n)) return '0';
  if (n < 0) return '-' + formatNumber(-n, mode);
  if (n < 1000) {
    if (n < 10 && !Number.isInteger(n)) {
      const tenths = Math.floor(n * 10); // cut, not rounded, as above 1 000
      return `${Math.floor(tenths / 10)},${tenths % 10}`;
    }
    return String(Math.floor(n));
  }
  if (mode === 'full' && n < 1e21) return group(BigInt(Math.floor(n)).toString());
  const e = Math.min(Math.floor(Math.log10(n) / 3), 9);
  let v = n / 1000 ** e;
  const decimals = v >= 100 ? 0 : v >= 10 ? 1 : 2;
  const f = 10 ** decimals;
  v = Math.floor(v * f) / f; // never round up past what the player has
  return comma(v.toFixed(decimals)) + (SUFFIXES[e] ? '\u00a0' + SUFFIXES[e] : '');
}

export function formatDuration(ms) {
  const s = Math.max(0, Math.round(ms / 1000));
  if (s < 60) return `${s} s`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m} min ${String(s % 60).padStart(2, '0')} s`;
  const h = Math.floor(m / 60);
  return `${h} h ${String(m % 60).padStart(2, '0')}`;
}
