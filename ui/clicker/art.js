// The twenty creature pictures of the mini-game, drawn here: round ranch spirits of our own design,
// each with its palette, its ears or fins, its eyes and an emblem of its element or role. They are
// built as SVG text and handed to the page as data addresses.

const EARS = {
  point: (c, tip) => `<path d="M28 34 L18 4 L42 26Z" fill="${c}"/><path d="M72 34 L82 4 L58 26Z" fill="${c}"/>` +
    `<path d="M21 13 L18 4 L26 10Z" fill="${tip}"/><path d="M79 13 L82 4 L74 10Z" fill="${tip}"/>`,
  tall: (c, tip) => `<path d="M30 34 Q14 10 10 0 Q34 10 42 26Z" fill="${c}"/><path d="M70 34 Q86 10 90 0 Q66 10 58 26Z" fill="${c}"/>` +
    `<path d="M10 0 Q15 8 17 12 L22 9Z" fill="${tip}"/><path d="M90 0 Q85 8 83 12 L78 9Z" fill="${tip}"/>`,
  round: (c, tip) => `<circle cx="26" cy="26" r="12" fill="${c}"/><circle cx="74" cy="26" r="12" fill="${c}"/>` +
    `<circle cx="26" cy="26" r="6" fill="${tip}"/><circle cx="74" cy="26" r="6" fill="${tip}"/>`,
  fin: (c, tip) => `<path d="M22 40 Q4 24 12 14 Q24 22 32 32Z" fill="${tip}"/><path d="M78 40 Q96 24 88 14 Q76 22 68 32Z" fill="${tip}"/>` +
    `<path d="M40 24 Q50 2 60 24Z" fill="${c}"/>`,
  tuft: (c, tip) => `<path d="M26 30 L20 8 L38 24Z" fill="${c}"/><path d="M74 30 L80 8 L62 24Z" fill="${c}"/>` +
    `<path d="M44 22 L50 12 L56 22Z" fill="${tip}"/>`,
  horn: (c, tip) => `<path d="M46 22 L50 2 L54 22Z" fill="${tip}"/><path d="M30 30 L24 16 L38 26Z" fill="${c}"/><path d="M70 30 L76 16 L62 26Z" fill="${c}"/>`,
  antenna: (c, tip) => `<path d="M40 26 Q34 10 26 6" stroke="${c}" stroke-width="3" fill="none"/><path d="M60 26 Q66 10 74 6" stroke="${c}" stroke-width="3" fill="none"/>` +
    `<circle cx="26" cy="6" r="4" fill="${tip}"/><circle cx="74" cy="6" r="4" fill="${tip}"/>`,
  wings: (c, tip) => `<path d="M24 52 Q0 30 2 62 Q10 56 14 66 Q18 58 26 64Z" fill="${c}"/><path d="M76 52 Q100 30 98 62 Q90 56 86 66 Q82 58 74 64Z" fill="${c}"/>` +
    `<path d="M30 30 L26 14 L40 26Z" fill="${tip}"/><path d="M70 30 L74 14 L60 26Z" fill="${tip}"/>`,
  none: () => '',
};

const EYES = {
  big: (c) => `<ellipse cx="39" cy="52" rx="6" ry="7.5" fill="${c}"/><ellipse cx="61" cy="52" rx="6" ry="7.5" fill="${c}"/>` +
    `<circle cx="41" cy="49" r="2.4" fill="#fff"/><circle cx="63" cy="49" r="2.4" fill="#fff"/>`,
  dot: (c) => `<circle cx="40" cy="52" r="4" fill="${c}"/><circle cx="60" cy="52" r="4" fill="${c}"/>` +
    `<circle cx="41.5" cy="50.5" r="1.4" fill="#fff"/><circle cx="61.5" cy="50.5" r="1.4" fill="#fff"/>`,
  sleepy: (c) => `<path d="M33 53 Q39 57 45 53" stroke="${c}" stroke-width="3" fill="none" stroke-linecap="round"/>` +
    `<path d="M55 53 Q61 57 67 53" stroke="${c}" stroke-width="3" fill="none" stroke-linecap="round"/>`,
  owl: (c) => `<circle cx="38" cy="50" r="11" fill="#fff6c9"/><circle cx="62" cy="50" r="11" fill="#fff6c9"/>` +
    `<circle cx="38" cy="51" r="6" fill="${c}"/><circle cx="62" cy="51" r="6" fill="${c}"/>`,
  mask: (c) => `<path d="M26 46 Q50 38 74 46 L70 58 Q50 52 30 58Z" fill="#1b2238"/>` +
    `<ellipse cx="40" cy="51" rx="4" ry="3.4" fill="${c}"/><ellipse cx="60" cy="51" rx="4" ry="3.4" fill="${c}"/>`,
  stitched: (c) => `<circle cx="40" cy="52" r="4.5" fill="none" stroke="${c}" stroke-width="2.4"/>` +
    `<circle cx="60" cy="52" r="4.5" fill="none" stroke="${c}" stroke-width="2.4"/>` +
    `<path d="M38 66 L42 63 L46 66 L50 63 L54 66 L58 63 L62 66" stroke="${c}" stroke-width="2" fill="none"/>`,
  visor: (c) => `<path d="M30 50 L50 60 L70 50" stroke="${c}" stroke-width="5" fill="none" stroke-linecap="round"/>` +
    `<circle cx="50" cy="46" r="4" fill="#8fe9ff"/>`,
  none: () => '',
};

const TAILS = {
  bolt: (c) => `<path d="M78 70 L94 56 L86 54 L98 36 L80 52 L88 54Z" fill="${c}" stroke="#6b4a00" stroke-width="1.5" stroke-linejoin="round"/>`,
  flame: (c) => `<path d="M80 78 Q100 66 90 44 Q88 58 82 56 Q88 46 80 36 Q78 56 72 70Z" fill="${c}"/>`,
  fish: (c) => `<path d="M80 60 L98 46 L96 74Z" fill="${c}"/>`,
  curl: (c) => `<path d="M78 76 Q100 80 96 60 Q92 48 84 56" stroke="${c}" stroke-width="4" fill="none" stroke-linecap="round"/>`,
  long: (c) => `<path d="M76 78 Q96 88 98 66 Q99 52 90 48" stroke="${c}" stroke-width="3" fill="none" stroke-linecap="round"/>` +
    `<circle cx="90" cy="48" r="4" fill="${c}"/>`,
  none: () => '',
};

// Element emblems drawn on the belly.
const MARKS = {
  bolt: '<path d="M52 62 L44 74 L50 74 L46 84 L57 70 L51 70 L55 62Z" fill="#ffd54f" stroke="#8a6a00" stroke-width="1"/>',
  drop: '<path d="M50 63 Q57 73 57 77 A7 7 0 0 1 43 77 Q43 73 50 63Z" fill="#8fe9ff"/>',
  leaf: '<path d="M42 80 Q44 64 60 64 Q58 80 42 80Z" fill="#8be890"/><path d="M44 78 L56 67" stroke="#2f7a3a" stroke-width="1.4"/>',
  flame: '<path d="M50 62 Q60 72 56 80 Q54 84 50 84 Q44 84 44 78 Q44 72 48 70 Q48 76 51 76 Q52 70 50 62Z" fill="#ff9a3c"/>',
  moon: '<path d="M54 64 A10 10 0 1 0 58 82 A8 8 0 1 1 54 64Z" fill="#fff6c9"/>',
  star: '<path d="M50 63 L53 71 L61 71 L55 76 L57 84 L50 79 L43 84 L45 76 L39 71 L47 71Z" fill="#ffd54f"/>',
  spiral: '<path d="M50 73 m-2 0 a2 2 0 1 1 4 0 a5 5 0 1 1 -10 0 a8 8 0 1 1 16 0" stroke="#b27dff" stroke-width="2.4" fill="none"/>',
  gem: '<path d="M44 68 L56 68 L60 73 L50 84 L40 73Z" fill="#ff7ad9"/><path d="M40 73 L60 73" stroke="#fff" stroke-width="1"/>',
  rock: '<path d="M42 82 L44 70 L52 64 L60 72 L58 82Z" fill="#9a8c7a"/>',
  gear: '<circle cx="50" cy="74" r="7" fill="none" stroke="#cfd8e6" stroke-width="3" stroke-dasharray="3 2"/>',
  zzz: '<text x="44" y="82" font-family="sans-serif" font-weight="700" font-size="13" fill="#fff6c9">z</text>',
  heart: '<path d="M50 84 L41 74 A5 5 0 0 1 50 68 A5 5 0 0 1 59 74Z" fill="#ff7ad9"/>',
  none: '',
};

function creature({ body, belly, ear = body, tip = '#1b2238', ears = 'round', eyes = 'big', eye = '#1b2238', tail = 'none', tailColor = ear,
  mark = 'none', cheeks = null, shape = 'round', extra = '' }) {
  const bodyShape =
    shape === 'tall' ? `<ellipse cx="50" cy="58" rx="27" ry="34" fill="${body}"/>`
      : shape === 'wide' ? `<ellipse cx="50" cy="62" rx="40" ry="30" fill="${body}"/>`
        : shape === 'mound' ? `<path d="M22 92 Q22 30 50 30 Q78 30 78 92Z" fill="${body}"/><rect x="6" y="86" width="88" height="12" rx="6" fill="#6b4a2e"/>`
          : shape === 'fish' ? `<ellipse cx="48" cy="60" rx="34" ry="26" fill="${body}"/>`
            : shape === 'disc' ? `<ellipse cx="50" cy="60" rx="38" ry="28" fill="${body}"/><path d="M12 60 L2 76 M88 60 L98 76 M24 80 L18 96 M76 80 L82 96" stroke="${ear}" stroke-width="5" stroke-linecap="round"/>`
              : `<circle cx="50" cy="60" r="32" fill="${body}"/>`;
  const bellyShape = belly ? `<ellipse cx="50" cy="74" rx="17" ry="14" fill="${belly}"/>` : '';
  const cheekShapes = cheeks ? `<circle cx="30" cy="62" r="5" fill="${cheeks}"/><circle cx="70" cy="62" r="5" fill="${cheeks}"/>` : '';
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100">` +
    `<ellipse cx="50" cy="95" rx="30" ry="4" fill="rgba(0,0,0,.25)"/>` +
    TAILS[tail](tailColor) + EARS[ears](ear, tip) + bodyShape + bellyShape + extra + EYES[eyes](eye) + cheekShapes +
    `<path d="M46 62 Q50 65 54 62" stroke="${eye}" stroke-width="1.8" fill="none" stroke-linecap="round"/>` +
    MARKS[mark] + `</svg>`;
  return 'data:image/svg+xml,' + encodeURIComponent(svg);
}

export const ART = {
  pikachu: creature({ body: '#ffd54f', belly: '#fff1a8', ears: 'point', tip: '#2a2a2a', tail: 'bolt', tailColor: '#ffd54f', cheeks: '#ff6b6b', mark: 'bolt' }),
  raichu: creature({ body: '#f4a340', belly: '#ffe3b0', ears: 'tall', ear: '#f4a340', tip: '#ffd54f', tail: 'long', tailColor: '#6b4a2e', cheeks: '#ffd54f', mark: 'bolt' }),
  zubat: creature({ body: '#6f8cff', belly: null, ears: 'wings', ear: '#b27dff', tip: '#6f8cff', eyes: 'none', mark: 'none',
    extra: '<path d="M38 62 Q50 80 62 62Z" fill="#2a1838"/><path d="M42 63 L44 68 L46 63Z M54 63 L56 68 L58 63Z" fill="#fff"/>' }),
  dratini: creature({ body: '#7fb2ff', belly: '#f4f0ff', ears: 'fin', ear: '#7fb2ff', tip: '#ffffff', shape: 'tall', tail: 'curl', tailColor: '#7fb2ff', mark: 'drop' }),
  magikarp: creature({ body: '#ff7a4d', belly: '#ffe0b8', ears: 'fin', ear: '#ffd54f', tip: '#ffb25c', shape: 'fish', tail: 'fish', tailColor: '#ffd54f', eyes: 'dot', mark: 'drop' }),
  diglett: creature({ body: '#a9754f', belly: null, ears: 'none', shape: 'mound', eyes: 'dot', mark: 'none', cheeks: '#ff9aa8' }),
  eevee: creature({ body: '#b98356', belly: '#fff1d6', ears: 'tall', ear: '#b98356', tip: '#6b4a2e', tail: 'flame', tailColor: '#fff1d6', mark: 'star' }),
  bulbasaur: creature({ body: '#6cc7b4', belly: '#bff0e3', ears: 'round', ear: '#6cc7b4', tip: '#3e9c88', mark: 'leaf',
    extra: '<path d="M30 36 Q50 6 70 36 Q50 28 30 36Z" fill="#4faa4f"/><path d="M50 12 L50 30" stroke="#2f7a3a" stroke-width="2"/>' }),
  noctowl: creature({ body: '#8a6a4f', belly: '#d9c3a5', ears: 'tuft', ear: '#5b4532', tip: '#d9c3a5', eyes: 'owl', eye: '#2a1838', mark: 'moon' }),
  pelipper: creature({ body: '#f4f7ff', belly: null, ears: 'wings', ear: '#5fa0e6', tip: '#f4f7ff', eyes: 'dot', mark: 'drop',
    extra: '<path d="M34 62 Q50 94 66 62Z" fill="#ffc94d"/>' }),
  mimikyu: creature({ body: '#f2da72', belly: null, ears: 'point', ear: '#f2da72', tip: '#6b5a22', shape: 'tall', eyes: 'stitched', eye: '#3a2f14', mark: 'none',
    extra: '<path d="M23 86 Q30 94 36 86 Q43 94 50 86 Q57 94 64 86 Q70 94 77 86 L77 92 L23 92Z" fill="#3a2f14"/>' }),
  lucario: creature({ body: '#4f7fd9', belly: '#f2e6b8', ears: 'point', ear: '#2a3f7a', tip: '#2a3f7a', eyes: 'mask', eye: '#ff5a5a', mark: 'spiral',
    extra: '<circle cx="18" cy="40" r="5" fill="#8fe9ff" opacity=".8"/><circle cx="84" cy="36" r="4" fill="#8fe9ff" opacity=".8"/>' }),
  snorlax: creature({ body: '#3f6b78', belly: '#f2e6c8', ears: 'point', ear: '#3f6b78', tip: '#3f6b78', shape: 'wide', eyes: 'sleepy', mark: 'zzz' }),
  alakazam: creature({ body: '#e8c15a', belly: '#b98356', ears: 'tall', ear: '#e8c15a', tip: '#b98356', shape: 'tall', eyes: 'sleepy', mark: 'spiral',
    extra: '<path d="M10 40 L22 70" stroke="#cfd8e6" stroke-width="3"/><ellipse cx="9" cy="37" rx="4" ry="6" fill="#cfd8e6"/>' +
      '<path d="M90 40 L78 70" stroke="#cfd8e6" stroke-width="3"/><ellipse cx="91" cy="37" rx="4" ry="6" fill="#cfd8e6"/>' }),
  arcanine: creature({ body: '#f08a3c', belly: '#fff1d6', ears: 'round', ear: '#f08a3c', tip: '#fff1d6', tail: 'flame', tailColor: '#fff1d6', mark: 'flame',
    extra: '<path d="M24 44 L34 48 M22 54 L32 56 M76 44 L66 48 M78 54 L68 56" stroke="#2a2a2a" stroke-width="3" stroke-linecap="round"/>' }),
  gyarados: creature({ body: '#3f8fe0', belly: '#f6e7a8', ears: 'horn', ear: '#ffffff', tip: '#ffffff', shape: 'tall', tail: 'curl', tailColor: '#3f8fe0', eyes: 'dot', eye: '#c0392b', mark: 'drop',
    extra: '<path d="M26 34 L16 24 L30 28 L24 16 L36 26" stroke="#2a5fa0" stroke-width="3" fill="none"/>' }),
  dragonite: creature({ body: '#f5a94a', belly: '#fff0c2', ears: 'antenna', ear: '#f5a94a', tip: '#f5a94a', mark: 'star',
    extra: '<path d="M18 56 Q4 44 10 34 Q18 44 26 48Z" fill="#6cc7b4"/><path d="M82 56 Q96 44 90 34 Q82 44 74 48Z" fill="#6cc7b4"/>' }),
  metagross: creature({ body: '#5f7fa8', belly: null, ear: '#8fa8c8', ears: 'none', shape: 'disc', eyes: 'visor', eye: '#cfd8e6', mark: 'gear' }),
  tyranitar: creature({ body: '#6fa86b', belly: '#4f6fa0', ears: 'horn', ear: '#6fa86b', tip: '#e8e1c8', shape: 'tall', eyes: 'dot', mark: 'rock',
    extra: '<path d="M24 40 L14 34 L24 48 Z M76 40 L86 34 L76 48Z M30 28 L26 18 L38 26Z M70 28 L74 18 L62 26Z" fill="#4f7a4b"/>' }),
  mew: creature({ body: '#ffb3d9', belly: '#ffe3f0', ears: 'round', ear: '#ffb3d9', tip: '#ff8cc6', tail: 'long', tailColor: '#ffb3d9', eye: '#2f6fdf', mark: 'heart' }),
};
