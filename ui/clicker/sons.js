// Synthesised sounds and music of the mini-game (Web Audio). The graph is: every cue → effects
// bus (0.9) → master gain (the volume) → compressor (-16 dB, 4:1) → speakers, the music through its
// own bus (0.5), and a shared echo tail (0.15 s, feedback 0.36, low-pass 2 800 Hz) fed by a send of
// 0.4. No audio context exists before the player's first gesture.

const PENTA = [0, 2, 4, 7, 9, 12, 14, 16, 19, 21, 24];
const semis = (n) => 2 ** (n / 12);
const midi = (n) => 440 * 2 ** ((n - 69) / 12);

// Each cue: an attack of filtered noise, a body (oscillator, optional glide) and a tail sent to the
// echo. Frequencies in Hz, times in seconds.
const CUES = {
  buy: { noise: [0.02, 'bandpass', 2400, 0.15], body: ['triangle', 660, 990, 0.09, 0.35], tail: [1320, 0.18, 0.12] },
  deny: { noise: [0.03, 'lowpass', 900, 0.2], body: ['square', 220, 150, 0.14, 0.18], tail: null },
  milestone: { noise: [0.02, 'highpass', 3000, 0.12], body: ['triangle', 523, 1046, 0.2, 0.35], tail: [1568, 0.4, 0.15] },
  upgrade: { noise: [0.025, 'bandpass', 3200, 0.15], body: ['sine', 784, 1175, 0.12, 0.4], tail: [1568, 0.3, 0.15] },
  goldIn: { noise: [0.05, 'highpass', 5000, 0.1], body: ['sine', 1318, 1760, 0.25, 0.25], tail: [2637, 0.5, 0.12] },
  catch: { noise: [0.03, 'highpass', 4000, 0.2], body: ['triangle', 880, 1760, 0.14, 0.4], tail: [2093, 0.45, 0.18] },
  miss: { noise: [0.04, 'lowpass', 1200, 0.1], body: ['sine', 660, 330, 0.25, 0.2], tail: null },
  frenzyOn: { noise: [0.06, 'bandpass', 1800, 0.2], body: ['sawtooth', 330, 880, 0.35, 0.18], tail: [1320, 0.5, 0.15] },
  frenzyOff: { noise: [0.04, 'lowpass', 1500, 0.1], body: ['sawtooth', 660, 220, 0.3, 0.12], tail: null },
  aura: { noise: [0.05, 'highpass', 3000, 0.15], body: ['triangle', 440, 1320, 0.3, 0.3], tail: [1760, 0.5, 0.18] },
  auraEnd: { noise: null, body: ['triangle', 880, 440, 0.25, 0.2], tail: [660, 0.3, 0.08] },
  open: { noise: [0.02, 'bandpass', 2000, 0.08], body: ['sine', 600, 900, 0.07, 0.22], tail: null },
  close: { noise: [0.02, 'bandpass', 1600, 0.08], body: ['sine', 900, 600, 0.07, 0.22], tail: null },
  mode: { noise: [0.015, 'highpass', 4000, 0.1], body: ['triangle', 1046, 1046, 0.04, 0.2], tail: null },
  toggle: { noise: [0.015, 'highpass', 3500, 0.1], body: ['square', 880, 880, 0.03, 0.12], tail: null },
  offline: { noise: null, body: ['sine', 523, 784, 0.3, 0.3], tail: [1046, 0.6, 0.15] },
  collect: { noise: [0.03, 'highpass', 3800, 0.15], body: ['triangle', 784, 1568, 0.15, 0.35], tail: [2093, 0.4, 0.15] },
  daily: { noise: [0.04, 'highpass', 3000, 0.18], body: ['triangle', 659, 1318, 0.25, 0.35], tail: [1976, 0.6, 0.18] },
  achievement: { noise: [0.03, 'highpass', 4200, 0.15], body: ['sine', 988, 1318, 0.18, 0.35], tail: [1976, 0.7, 0.2] },
  candy: { noise: [0.02, 'bandpass', 2600, 0.12], body: ['sine', 700, 1400, 0.12, 0.3], tail: [2100, 0.35, 0.12] },
  tab: { noise: [0.012, 'highpass', 4500, 0.08], body: ['sine', 1200, 1200, 0.03, 0.14], tail: null },
  parasite: { noise: [0.06, 'bandpass', 700, 0.15], body: ['sawtooth', 180, 120, 0.2, 0.15], tail: null },
  pop: { noise: [0.03, 'highpass', 2500, 0.25], body: ['sine', 500, 1000, 0.08, 0.3], tail: [1500, 0.25, 0.1] },
  evoRise: { noise: [1.6, 'bandpass', 1200, 0.08], body: ['sawtooth', 110, 880, 1.7, 0.14], tail: null },
  evoImpact: { noise: [0.4, 'lowpass', 1400, 0.5], body: ['sine', 160, 40, 0.6, 0.6], tail: [1046, 1.2, 0.2] },
};

export function createSound() {
  let ctx = null;
  let master = null;
  let fx = null;
  let musicBus = null;
  let send = null;
  let noise = null;
  let volume = 0.7;
  let enabled = true;
  let lastVar = 1;
  let lastClickAt = -1;
  const music = { on: false, timer: 0, next: 0, step: 0 };

  // Builds the graph; called from a gesture handler only.
  function unlock() {
    if (ctx) {
      if (ctx.state === 'suspended') ctx.resume().catch(() => {});
      return true;
    }
    const AC = window.AudioContext || window.webkitAudioContext;
    if (!AC) return false;
    try {
      ctx = new AC();
    } catch {
      return false;
    }
    const comp = ctx.createDynamicsCompressor();
    comp.threshold.value = -16;
    comp.ratio.value = 4;
    comp.connect(ctx.destination);
    master = ctx.createGain();
    master.gain.value = enabled ? volume : 0;
    master.connect(comp);
    fx = ctx.createGain();
    fx.gain.value = 0.9;
    fx.connect(master);
    musicBus = ctx.createGain();
    musicBus.gain.value = 0.5;
    musicBus.connect(master);
    send = ctx.createGain();
    send.gain.value = 0.4;
    const delay = ctx.createDelay(1);
    delay.delayTime.value = 0.15;
    const lp = ctx.createBiquadFilter();
    lp.type = 'lowpass';
    lp.frequency.value = 2800;
    const fb = ctx.createGain();
    fb.gain.value = 0.36;
    send.connect(delay);
    delay.connect(lp);
    lp.connect(fb);
    fb.connect(delay);
    lp.connect(master);
    noise = ctx.createBuffer(1, ctx.sampleRate, ctx.sampleRate);
    const data = noise.getChannelData(0);
    for (let i = 0; i < data.length; i++) data[i] = Math.random() * 2 - 1;
    if (music.on) startMusic();
    return true;
  }

  function variation() {
    const choices = [0.95, 1, 1.05].filter((v) => v !== lastVar);
    lastVar = choices[Math.floor(Math.random() * choices.length)];
    return lastVar;
  }

  function env(node, t, peak, dur) {
    node.gain.setValueAtTime(0.0001, t);
    node.gain.exponentialRampToValueAtTime(peak, t + Math.min(0.008, dur / 4));
    node.gain.exponentialRampToValueAtTime(0.0001, t + dur);
  }
  function noiseHit(t, [dur, type, freq, gain], out = fx) {
    const src = ctx.createBufferSource();
    src.buffer = noise;
    const f = ctx.createBiquadFilter();
    f.type = type;
    f.frequency.value = freq;
    const g = ctx.createGain();
    env(g, t, gain, dur);
    src.connect(f);
    f.connect(g);
    g.connect(out);
    src.start(t);
    src.stop(t + dur + 0.02);
  }
  function tone(t, type, f0, f1, dur, gain, out = fx, echo = false) {
    const o = ctx.createOscillator();
    o.type = type;
    o.frequency.setValueAtTime(f0, t);
    if (f1 !== f0) o.frequency.exponentialRampToValueAtTime(f1, t + dur);
    const g = ctx.createGain();
    env(g, t, gain, dur + 0.05);
    o.connect(g);
    g.connect(out);
    if (echo) g.connect(send);
    o.start(t);
    o.stop(t + dur + 0.1);
  }
  function recipe(cue, k, t) {
    if (cue.noise) noiseHit(t, cue.noise);
    const [type, f0, f1, dur, gain] = cue.body;
    tone(t, type, f0 * k, f1 * k, dur, gain);
    if (cue.tail) tone(t + 0.01, 'sine', cue.tail[0] * k, cue.tail[0] * k, cue.tail[1], cue.tail[2], fx, true);
  }

  function play(name, { combo = 1, crit = false } = {}) {
    if (!ctx || !enabled) return;
    const t = ctx.currentTime + 0.005;
    const k = variation();
    if (name === 'click') {
      if (!crit && lastClickAt >= 0 && t - lastClickAt < 0.028) return;
      lastClickAt = t;
      const step = semis(PENTA[Math.min(PENTA.length - 1, Math.floor((Math.max(1, combo) - 1) / 3))]) * k;
      noiseHit(t, [0.03, 'highpass', 3500, 0.18]);
      tone(t, 'triangle', 523 * step, 784 * step, 0.06, 0.32);
      tone(t + 0.005, 'sine', 1046 * step, 1046 * step, 0.12, 0.1, fx, true);
      if (crit) {
        tone(t, 'sine', 140, 50, 0.18, 0.55);
        [0, 4, 7, 12].forEach((s, j) => tone(t + 0.05 + j * 0.05, 'square', 1046 * semis(s), 1046 * semis(s), 0.05, 0.06, fx, true));
      }
      return;
    }
    const cue = CUES[name];
    if (cue) recipe(cue, k, t);
  }

  // The pad and its arpeggio, scheduled half a second ahead every 150 ms.
  const CHORDS = [[48, 52, 55, 60], [45, 48, 52, 57], [41, 45, 48, 53], [43, 47, 50, 55]];
  const HALF = 60 / 76 / 2;
  function schedule() {
    if (!ctx || !music.on) return;
    while (music.next < ctx.currentTime + 0.5) {
      const chord = CHORDS[Math.floor(music.step / 16) % 4];
      if (music.step % 16 === 0) {
        for (const n of chord) {
          const o = ctx.createOscillator();
          o.type = 'triangle';
          o.frequency.value = midi(n);
          const g = ctx.createGain();
          const len = HALF * 16;
          g.gain.setValueAtTime(0.0001, music.next);
          g.gain.linearRampToValueAtTime(0.05, music.next + 0.8);
          g.gain.setValueAtTime(0.05, music.next + len - 0.8);
          g.gain.linearRampToValueAtTime(0.0001, music.next + len);
          o.connect(g);
          g.connect(musicBus);
          o.start(music.next);
          o.stop(music.next + len + 0.05);
        }
      }
      if (music.step % 2 === 0 && Math.random() < 0.75) {
        const n = chord[Math.floor(Math.random() * chord.length)] + 24;
        tone(music.next, 'sine', midi(n), midi(n), HALF * 0.9, 0.06, musicBus, true);
      }
      music.next += HALF;
      music.step++;
    }
  }
  function startMusic() {
    if (!ctx) return;
    clearInterval(music.timer);
    music.next = ctx.currentTime + 0.1;
    music.step = 0;
    music.timer = setInterval(schedule, 150);
    schedule();
  }

  return {
    unlock,
    play,
    started: () => ctx !== null,
    setVolume(v) {
      volume = v;
      if (master) master.gain.setTargetAtTime(enabled ? v : 0, ctx.currentTime, 0.02);
    },
    setEnabled(on) {
      enabled = on;
      if (master) master.gain.setTargetAtTime(on ? volume : 0, ctx.currentTime, 0.02);
    },
    setMusic(on) {
      music.on = on;
      if (on) startMusic();
      else clearInterval(music.timer);
    },
  };
}
