// The effects layer: one full-window canvas with a fixed pool of particles in typed arrays,
// lightning bolts, expanding rings and comets; and a pool of floating-number elements. The window
// draws on the CPU, so nothing here reads layout while animating, the canvas is cleared once and
// left alone when nothing is alive, and elements are reused instead of created.

export const COLORS = ['#ffd54f', '#fff6c9', '#8fe9ff', '#ff7ad9', '#b27dff', '#ffffff', '#8be890'];
export const MAX_PARTICLES = 1200;
const SPRITE = 64;
const DRAG = 0.985; // per 1/60 s

function makeSprite(color) {
  const c = document.createElement('canvas');
  c.width = SPRITE;
  c.height = SPRITE;
  const x = c.getContext('2d');
  const g = x.createRadialGradient(SPRITE / 2, SPRITE / 2, 0, SPRITE / 2, SPRITE / 2, SPRITE / 2);
  g.addColorStop(0, '#ffffff');
  g.addColorStop(0.18, color);
  g.addColorStop(0.5, color + '66');
  g.addColorStop(1, color + '00');
  x.fillStyle = g;
  x.fillRect(0, 0, SPRITE, SPRITE);
  return c;
}

export function createEffects(canvas, { reduced = () => false, random = Math.random } = {}) {
  const ctx = canvas.getContext('2d');
  const sprites = COLORS.map(makeSprite);
  const px = new Float32Array(MAX_PARTICLES);
  const py = new Float32Array(MAX_PARTICLES);
  const vx = new Float32Array(MAX_PARTICLES);
  const vy = new Float32Array(MAX_PARTICLES);
  const life = new Float32Array(MAX_PARTICLES);
  const span = new Float32Array(MAX_PARTICLES);
  const size = new Float32Array(MAX_PARTICLES);
  const grav = new Float32Array(MAX_PARTICLES);
  const col = new Uint8Array(MAX_PARTICLES);
  let count = 0;
  const bolts = []; // { pts: Float32Array, t, dur, color }
  const rings = []; // { x, y, t, dur, r, color }
  const comets = []; // { x0, y0, cx, cy, x1, y1, t, dur, color, done }
  let width = 0;
  let height = 0;
  let dirty = false; // something was drawn since the last clear
  let scale = 1;

  function resize(w, h, dpr = 1) {
    box = null; // resizing clears the canvas
    scale = Math.min(dpr, 1.5);
    width = w;
    height = h;
    canvas.width = Math.round(w * scale);
    canvas.height = Math.round(h * scale);
    dirty = true;
  }

  function spawn(x, y, speed, angle, lifeS, sz, color, gravity) {
    let i = count;
    if (count < MAX_PARTICLES) count++;
    else i = Math.floor(random() * MAX_PARTICLES); // full: replace one at random
    px[i] = x;
    py[i] = y;
    vx[i] = Math.cos(angle) * speed;
    vy[i] = Math.sin(angle) * speed;
    life[i] = lifeS;
    span[i] = lifeS;
    size[i] = sz;
    col[i] = color;
    grav[i] = gravity;
  }

  // n particles at random angles (30 % of them with reduced motion).
  function burst(x, y, n, { colors = [0, 1], speed = 260, life: l = 0.8, size: sz = 14, gravity = 380 } = {}) {
    const k = reduced() ? Math.max(1, Math.round(n * 0.3)) : n;
    for (let j = 0; j < k; j++) {
      const a = random() * Math.PI * 2;
      const sp = speed * (0.35 + random() * 0.75);
      spawn(x, y, sp, a, l * (0.6 + random() * 0.6), sz * (0.6 + random() * 0.8), colors[j % colors.length], gravity);
    }
  }
  // Particles drawn in towards (x, y) from a circle around it.
  function implode(x, y, n, radius = 220) {
    const k = reduced() ? Math.round(n * 0.3) : n;
    for (let j = 0; j < k; j++) {
      const a = random() * Math.PI * 2;
      const r = radius * (0.6 + random() * 0.5);
      const l = 0.5 + random() * 0.4;
      spawn(x + Math.cos(a) * r, y + Math.sin(a) * r, r / l, a + Math.PI, l, 12, j % 2 ? 5 : 0, 0);
    }
  }

  function bolt(x0, y0, x1, y1, color = '#fff6c9') {
    if (reduced()) return;
    const pts = new Float32Array(16);
    for (let k = 0; k <= 7; k++) {
      const f = k / 7;
      const j = k === 0 || k === 7 ? 0 : (random() - 0.5) * 46;
      pts[k * 2] = x0 + (x1 - x0) * f + j;
      pts[k * 2 + 1] = y0 + (y1 - y0) * f + (random() - 0.5) * 12;
    }
    bolts.push({ pts, t: 0, dur: 0.22, color });
  }
  function ring(x, y, color = '#ffd54f', r = 120, dur = 0.6) {
    rings.push({ x, y, t: 0, dur: reduced() ? dur * 0.6 : dur, r, color });
  }
  function comet(x0, y0, x1, y1, color = 0, done = null) {
    const cx = (x0 + x1) / 2 + (random() - 0.5) * 240;
    const cy = Math.min(y0, y1) - 80 - random() * 120;
    comets.push({ x0, y0, cx, cy, x1, y1, t: 0, dur: reduced() ? 0.35 : 0.7, color, done });
  }

  const alive = () => count > 0 || bolts.length > 0 || rings.length > 0 || comets.length > 0;

  // Advances and draws; returns whether anything is still alive (the caller may then sleep).
  // Only the box drawn in the previous frame is cleared: the canvas then repaints that box, not
  // the whole window.
  let box = null; // [x0, y0, x1, y1] drawn last frame, in page pixels
  let nx0 = 0;
  let ny0 = 0;
  let nx1 = 0;
  let ny1 = 0;
  const grow = (x0, y0, x1, y1) => {
    if (x0 < nx0) nx0 = x0;
    if (y0 < ny0) ny0 = y0;
    if (x1 > nx1) nx1 = x1;
    if (y1 > ny1) ny1 = y1;
  };
  function clearBox() {
    if (!box) return;
    const [x0, y0, x1, y1] = box;
    ctx.clearRect(Math.floor(x0) - 2, Math.floor(y0) - 2, Math.ceil(x1 - x0) + 4, Math.ceil(y1 - y0) + 4);
    box = null;
  }

  function frame(dt) {
    ctx.setTransform(scale, 0, 0, scale, 0, 0);
    if (!alive()) {
      if (dirty) {
        clearBox();
        dirty = false;
      }
      return false;
    }
    clearBox();
    nx0 = Infinity;
    ny0 = Infinity;
    nx1 = -Infinity;
    ny1 = -Infinity;
    ctx.globalCompositeOperation = 'lighter';
    const drag = DRAG ** (dt * 60);
    for (let i = 0; i < count; ) {
      life[i] -= dt;
      if (life[i] <= 0) {
        // swap-remove: the last live particle takes this slot
        count--;
        px[i] = px[count];
        py[i] = py[count];
        vx[i] = vx[count];
        vy[i] = vy[count];
        life[i] = life[count];
        span[i] = span[count];
        size[i] = size[count];
        col[i] = col[count];
        grav[i] = grav[count];
        continue;
      }
      vy[i] += grav[i] * dt;
      vx[i] *= drag;
      vy[i] *= drag;
      px[i] += vx[i] * dt;
      py[i] += vy[i] * dt;
      const f = life[i] / span[i];
      const s = size[i] * (0.4 + 0.6 * f);
      ctx.globalAlpha = f;
      ctx.drawImage(sprites[col[i]], px[i] - s, py[i] - s, s * 2, s * 2);
      grow(px[i] - s, py[i] - s, px[i] + s, py[i] + s);
      i++;
    }
    ctx.globalAlpha = 1;
    for (let k = rings.length - 1; k >= 0; k--) {
      const r = rings[k];
      r.t += dt;
      const f = r.t / r.dur;
      if (f >= 1) {
        rings.splice(k, 1);
        continue;
      }
      ctx.globalAlpha = 1 - f;
      ctx.strokeStyle = r.color;
      ctx.lineWidth = 6 * (1 - f) + 1;
      ctx.beginPath();
      const rr = r.r * (0.2 + 0.8 * Math.sqrt(f));
      ctx.arc(r.x, r.y, rr, 0, Math.PI * 2);
      ctx.stroke();
      grow(r.x - rr - 8, r.y - rr - 8, r.x + rr + 8, r.y + rr + 8);
    }
    for (let k = bolts.length - 1; k >= 0; k--) {
      const b = bolts[k];
      b.t += dt;
      if (b.t >= b.dur) {
        bolts.splice(k, 1);
        continue;
      }
      ctx.globalAlpha = 1 - b.t / b.dur;
      ctx.strokeStyle = b.color;
      ctx.lineWidth = 3;
      ctx.beginPath();
      ctx.moveTo(b.pts[0], b.pts[1]);
      for (let j = 1; j <= 7; j++) ctx.lineTo(b.pts[j * 2], b.pts[j * 2 + 1]);
      ctx.stroke();
      for (let j = 0; j <= 7; j++) grow(b.pts[j * 2] - 4, b.pts[j * 2 + 1] - 4, b.pts[j * 2] + 4, b.pts[j * 2 + 1] + 4);
    }
    for (let k = comets.length - 1; k >= 0; k--) {
      const c = comets[k];
      c.t += dt;
      const f = Math.min(1, c.t / c.dur);
      const u = 1 - f;
      const x = u * u * c.x0 + 2 * u * f * c.cx + f * f * c.x1;
      const y = u * u * c.y0 + 2 * u * f * c.cy + f * f * c.y1;
      ctx.globalAlpha = 1;
      ctx.drawImage(sprites[c.color], x - 14, y - 14, 28, 28);
      grow(x - 14, y - 14, x + 14, y + 14);
      if (!reduced() && count < MAX_PARTICLES) spawn(x, y, 30, random() * Math.PI * 2, 0.35, 8, 1, 0);
      if (f >= 1) {
        comets.splice(k, 1);
        if (c.done) c.done();
      }
    }
    ctx.globalAlpha = 1;
    ctx.globalCompositeOperation = 'source-over';
    if (nx1 >= nx0) box = [nx0, ny0, nx1, ny1];
    dirty = true;
    return true;
  }

  // Fills the pool to its limit (the test tools' stress test).
  function stress() {
    for (let j = 0; j < MAX_PARTICLES; j++) {
      spawn(random() * width, random() * height * 0.5, 120 + random() * 200, random() * Math.PI * 2, 2 + random() * 2, 12, j % 7, 200);
    }
  }

  return { resize, burst, implode, bolt, ring, comet, frame, alive, stress, count: () => count };
}

// A pool of 36 floating numbers, animated by hand from the display loop.
export function createFloaters(layer, size = 36) {
  const items = [];
  for (let k = 0; k < size; k++) {
    const el = document.createElement('div');
    el.className = 'floater';
    el.hidden = true;
    layer.appendChild(el);
    items.push({ el, t: 0, dur: 0, x: 0, y: 0, on: false, lastY: NaN, lastO: NaN });
  }
  let next = 0;
  let active = 0;
  function show(x, y, text, kind = '') {
    const it = items[next];
    next = (next + 1) % size;
    if (!it.on) active++;
    it.on = true;
    it.t = 0;
    it.dur = kind === 'big' ? 1.5 : kind === 'crit' ? 1.3 : 0.9;
    it.x = x;
    it.y = y;
    it.el.textContent = text;
    it.el.className = 'floater' + (kind ? ' ' + kind : '');
    it.el.style.left = x + 'px';
    it.el.style.top = y + 'px';
    it.lastY = NaN;
    it.lastO = NaN;
    it.el.hidden = false;
  }
  function frame(dt, shorten = false) {
    if (!active) return false;
    for (const it of items) {
      if (!it.on) continue;
      it.t += dt * (shorten ? 1.6 : 1);
      const f = it.t / it.dur;
      if (f >= 1) {
        it.on = false;
        it.el.hidden = true;
        active--;
        continue;
      }
      const dy = Math.round(-70 * (1 - (1 - f) * (1 - f)));
      const o = Math.round((f < 0.7 ? 1 : 1 - (f - 0.7) / 0.3) * 100) / 100;
      if (dy !== it.lastY) {
        it.el.style.transform = `translate(-50%, ${dy}px)`;
        it.lastY = dy;
      }
      if (o !== it.lastO) {
        it.el.style.opacity = String(o);
        it.lastO = o;
      }
    }
    return active > 0;
  }
  return { show, frame, active: () => active };
}
