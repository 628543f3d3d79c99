// Animated background: one clock at half the display rate drives the particles and the zoom of
// the visible view's wallpaper; it stops while the page is idle (a dialog shown, the document
// hidden or the window without focus), and the glass panels follow their view's wallpaper.
import { $ } from './etat.js';
import { zoomAt } from './outils.js';
import { DIALOG_IDS, dialogShown } from './dialogues.js';
import { onViewShown } from './navigation.js';

const reducedMotion = window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
const particles = [];
const clock = { raf: 0, last: 0, elapsed: 0, frame: 0, zoom: 0, height: 0 };

export function setupBackground() {
  if (!reducedMotion) {
    const layer = $('particles');
    for (let i = 0; i < 18; i++) {
      const el = document.createElement('div');
      el.className = 'particle';
      const size = 4 + Math.random() * 6;
      el.style.width = el.style.height = size.toFixed(1) + 'px';
      el.style.left = (Math.random() * 100).toFixed(2) + '%';
      layer.append(el);
      particles.push({ el, cycle: 14 + Math.random() * 12, offset: Math.random() * 20 });
    }
  }
  for (const id of DIALOG_IDS) {
    new MutationObserver(evaluateIdle).observe($(id), { attributes: true, attributeFilter: ['style'] });
  }
  window.addEventListener('focus', evaluateIdle);
  window.addEventListener('blur', evaluateIdle);
  document.addEventListener('visibilitychange', evaluateIdle);
  window.addEventListener('resize', () => {
    clock.height = 0;
    scheduleGlass();
  });
  onViewShown(() => {
    evaluateIdle();
    applyZoom(true);
    scheduleGlass();
  });
  if (typeof ResizeObserver === 'function') {
    const ro = new ResizeObserver(scheduleGlass);
    for (const el of document.querySelectorAll('.glass')) ro.observe(el);
  }
  applyZoom(true);
  evaluateIdle();
}

function evaluateIdle() {
  const modal = DIALOG_IDS.some(dialogShown);
  // The mini-game's frame covers the whole view and draws its own scene: nothing to animate.
  const covered = $('tab-clicker').classList.contains('active');
  $('particles').style.visibility = covered ? 'hidden' : '';
  const idle = modal || covered || document.hidden || !document.hasFocus();
  const root = document.documentElement.classList;
  root.toggle('is-idle', idle);
  root.toggle('is-modal', modal);
  if (idle || reducedMotion) stopClock();
  else startClock();
}

function startClock() {
  if (clock.raf) return;
  clock.last = 0;
  clock.raf = requestAnimationFrame(tick);
}

function stopClock() {
  if (clock.raf) cancelAnimationFrame(clock.raf);
  clock.raf = 0;
}

function tick(ts) {
  clock.raf = requestAnimationFrame(tick);
  const dt = clock.last ? Math.min(ts - clock.last, 100) : 0;
  clock.last = ts;
  clock.elapsed += Math.max(0, dt);
  clock.frame++;
  if (clock.frame % 2 === 0) drawScene();
}

function drawScene() {
  if (!clock.height) clock.height = $('particles').clientHeight || 704;
  const secs = clock.elapsed / 1000;
  for (const p of particles) {
    const q = ((secs + p.offset) % p.cycle) / p.cycle;
    const y = ((105 - 115 * q) / 100) * clock.height;
    let o = 0.75;
    if (q < 0.1) o = (q / 0.1) * 0.75;
    else if (q > 0.85) o = ((1 - q) / 0.15) * 0.75;
    p.el.style.transform = `translate3d(0, ${y.toFixed(1)}px, 0) rotate(${(180 * q).toFixed(1)}deg)`;
    p.el.style.opacity = o.toFixed(3);
  }
  applyZoom(false);
}

// The zoom goes on the visible game or team view only, and only when its rounded value changes.
function applyZoom(force) {
  const z = zoomAt(clock.elapsed);
  if (!force && z === clock.zoom) return;
  clock.zoom = z;
  const view = document.querySelector('#tab-game.active, #tab-dev.active');
  if (view) view.style.setProperty('--zoom', String(z));
}

// Glass panels paint the blurred wallpaper at the view's size, shifted by their own offset.
let glassQueued = false;
export function scheduleGlass() {
  if (glassQueued) return;
  glassQueued = true;
  requestAnimationFrame(() => {
    glassQueued = false;
    alignGlass();
  });
}
function alignGlass() {
  const view = document.querySelector('.views > .view.active');
  if (!view) return;
  const vr = view.getBoundingClientRect();
  for (const g of view.querySelectorAll('.glass')) {
    const r = g.getBoundingClientRect();
    g.style.setProperty('--gx', `${r.left - vr.left}px`);
    g.style.setProperty('--gy', `${r.top - vr.top}px`);
    g.style.setProperty('--vw', `${vr.width}px`);
    g.style.setProperty('--vh', `${vr.height}px`);
  }
}
