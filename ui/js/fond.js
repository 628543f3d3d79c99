// Animated background: one clock at half the display rate drives the particles and the zoom of
// the visible view's wallpaper; it stops while the page is idle (a dialog shown, the document
// hidden or the window without focus), and the glass panels follow their view's wallpaper.
import { $ } from './etat.js';
import { DAMAGE_RECT_LIMIT, mixWithWhite, splitDamage, zoomAt } from './outils.js';
import { DIALOG_IDS, dialogShown } from './dialogues.js';
import { onViewShown } from './navigation.js';

const reducedMotion = window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
const particles = [];
const clock = { raf: 0, last: 0, elapsed: 0, frame: 0, zoom: 0, height: 0 };
// The half of the particles still to draw on the frame after a scene frame.
let pending = [];

export function setupBackground() {
  if (!reducedMotion) {
    const layer = $('particles');
    const ratio = window.devicePixelRatio || 1;
    for (let i = 0; i < 18; i++) {
      // Each particle is a small canvas of fixed size that only moves up and down: its rotation
      // and opacity are drawn inside it, so a frame repaints exactly the strip it crossed.
      const size = 4 + Math.random() * 6;
      const box = Math.ceil(size * Math.SQRT2) + 2;
      const el = document.createElement('canvas');
      el.className = 'particle';
      el.width = el.height = Math.ceil(box * ratio);
      el.style.width = el.style.height = box + 'px';
      layer.append(el);
      const p = {
        el,
        ctx: el.getContext('2d'),
        size,
        box,
        ratio,
        shift: Math.round((size - box) / 2),
        across: Math.random(), // horizontal position, as a share of the layer's width
        cycle: 14 + Math.random() * 12,
        offset: Math.random() * 20,
        y: null, // the vertical offset last drawn, in whole pixels
        at: { y: 0, angle: 0, opacity: 0 }, // where the clock puts it now
        // The rotation (tenths of a degree), opacity (thousandths) and colour last drawn.
        drawnAngle: NaN,
        drawnOpacity: NaN,
        drawnColor: '',
      };
      // What the split into halves reads: kept with the particle and updated in place.
      p.item = { p, span: { top: 0, bottom: 0 }, wait: 0 };
      particles.push(p);
    }
    placeParticles();
  }
  for (const id of DIALOG_IDS) {
    new MutationObserver(evaluateIdle).observe($(id), { attributes: true, attributeFilter: ['style'] });
  }
  window.addEventListener('focus', evaluateIdle);
  window.addEventListener('blur', evaluateIdle);
  document.addEventListener('visibilitychange', evaluateIdle);
  window.addEventListener('resize', () => {
    clock.height = 0;
    placeParticles();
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

// Whole pixels everywhere: every rectangle a particle's frame repaints then has the same left and
// right edges, and the web view merges them into one.
function placeParticles() {
  const width = $('particles').clientWidth || 1282;
  for (const p of particles) p.el.style.left = Math.round(p.across * width + p.shift) + 'px';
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
  pending = [];
}

// The clock runs thirty scenes a second: the scene's work reuses the particles' own objects and
// these lists, so that it leaves little for the garbage collector.
const shown = [];

function tick(ts) {
  clock.raf = requestAnimationFrame(tick);
  const dt = clock.last ? Math.min(ts - clock.last, 100) : 0;
  clock.last = ts;
  clock.elapsed += Math.max(0, dt);
  clock.frame++;
  if (clock.frame % 2 === 0) drawScene();
  else if (pending.length) {
    // The second half is drawn where the clock puts it at its own frame, as the first was.
    for (const p of pending) place(p);
    drawParticles(pending, particleColor());
    pending = [];
  }
}

// The web view, drawing without the GPU, repaints the bounding box of a frame's changes as soon as
// they make more than ten separate rectangles: eighteen particles in one frame would repaint the
// whole window. Each scene is therefore drawn in two halves on consecutive frames, each half
// making at most ten rectangles; every particle moves once every second frame, on the one clock,
// except one caught in a crowded band, which waits a scene.
// The strips predict a half's rectangles one or two short of what the web view then counts, and
// one more makes it repaint the bounding box: each half keeps two rectangles in hand. A particle
// then waits a scene about one time in four instead of one in eight, and the window stops
// repainting its bounding box at every other frame.
const DAMAGE_HEADROOM = 2;
function drawScene() {
  if (!clock.height) clock.height = $('particles').clientHeight || 704;
  if (particles.length) {
    // A particle out of the view before and after this frame shows nothing: it waits where it is.
    shown.length = 0;
    for (const p of particles) {
      place(p);
      if (inView(p, p.at.y) || (p.y !== null && inView(p, p.y))) {
        setSpan(p);
        shown.push(p.item);
      }
    }
    const [now, next] = splitDamage(shown, DAMAGE_RECT_LIMIT - DAMAGE_HEADROOM, pulsingSpans());
    for (const item of shown) item.wait = now.includes(item.p) || next.includes(item.p) ? 0 : item.wait + 1;
    drawParticles(now, particleColor());
    pending = next;
  }
  applyZoom(false);
}

// The pulsing dots (the Discord count's, a launch's current step) run their own CSS animation, so
// every frame repaints them too: the strips they damage, in the particles' coordinates, with room
// for the pulse's ring around the dot.
function pulsingSpans() {
  const top = $('particles').getBoundingClientRect().top;
  const spans = [];
  for (const el of document.querySelectorAll('.live-dot, .step.active .step-dot')) {
    const r = el.getBoundingClientRect();
    if (r.width && r.height) spans.push({ top: Math.floor(r.top - top) - 8, bottom: Math.ceil(r.bottom - top) + 8 });
  }
  return spans;
}

// Position, rotation and opacity of a particle at the clock's time, into `p.at`.
function place(p) {
  const q = ((clock.elapsed / 1000 + p.offset) % p.cycle) / p.cycle;
  let o = 0.75;
  if (q < 0.1) o = (q / 0.1) * 0.75;
  else if (q > 0.85) o = ((1 - q) / 0.15) * 0.75;
  p.at.y = Math.round(((105 - 115 * q) / 100) * clock.height);
  p.at.angle = 180 * q;
  p.at.opacity = o;
}

function inView(p, y) {
  return y + p.shift + p.box > 0 && y + p.shift < clock.height;
}

// The vertical strip a particle's next drawing repaints (old and new place, with a margin for the
// half drawn one frame later), into its item's span.
function setSpan(p) {
  const { at, item } = p;
  const from = p.y === null ? at.y : Math.min(p.y, at.y);
  const to = (p.y === null ? at.y : Math.max(p.y, at.y)) + p.box;
  item.span.top = from + p.shift - 3;
  item.span.bottom = to + p.shift + 3;
}

// Draws the particles at the place `place` last gave them.
function drawParticles(list, color) {
  for (const p of list) {
    const { at } = p;
    const angle = Math.round(at.angle * 10);
    const opacity = Math.round(at.opacity * 1000);
    if (angle !== p.drawnAngle || opacity !== p.drawnOpacity || color !== p.drawnColor) {
      p.drawnAngle = angle;
      p.drawnOpacity = opacity;
      p.drawnColor = color;
      const { ctx, ratio, box, size } = p;
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      ctx.clearRect(0, 0, box, box);
      if (at.opacity > 0) {
        ctx.translate(box / 2, box / 2);
        ctx.rotate((at.angle * Math.PI) / 180);
        ctx.globalAlpha = at.opacity;
        ctx.fillStyle = color;
        ctx.beginPath();
        if (ctx.roundRect) ctx.roundRect(-size / 2, -size / 2, size, size, 2);
        else ctx.rect(-size / 2, -size / 2, size, size);
        ctx.fill();
        ctx.globalAlpha = 1;
      }
    }
    if (at.y !== p.y) {
      p.y = at.y;
      p.el.style.transform = `translate3d(0, ${at.y + p.shift}px, 0)`;
    }
  }
}

// The particles' colour: the accent mixed 60 % with white, as the page's accent changes per game.
// A game's accent is set on the root element's own style; until then the style sheet's holds, read
// once: the root's style is read at each frame without making the engine resolve styles.
let colorCache = { inline: null, color: '' };
function particleColor() {
  const inline = document.documentElement.style.getPropertyValue('--accent');
  if (inline !== colorCache.inline) {
    const accent = inline.trim() || getComputedStyle(document.documentElement).getPropertyValue('--accent').trim();
    colorCache = { inline, color: mixWithWhite(accent, 0.6) };
  }
  return colorCache.color;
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
