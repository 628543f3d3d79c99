// Background music and the hover sound. Music is on unless `music_muted` is "true"; every play
// attempt tolerates a refusal (autoplay may need a gesture, so the first click starts it).
import { $, etat, store } from './etat.js';

export const bgm = $('bgm');
const hoverSound = $('sfx-hover');

export function tryPlay(audio) {
  try {
    const p = audio.play();
    if (p && typeof p.catch === 'function') p.catch(() => {});
  } catch {
    /* playback refused: stay silent */
  }
}
export const musicOn = () => store.get('music_muted') !== 'true';

function applyMusic() {
  const on = musicOn();
  const button = $('quick-sound-btn');
  button.classList.toggle('muted', !on);
  button.setAttribute('aria-pressed', on ? 'true' : 'false');
  $('music-toggle').checked = on;
  if (on && !etat.isLaunching) tryPlay(bgm);
  else bgm.pause();
}

// Launches pause the music; their end brings it back when it is on.
export const pauseMusic = () => bgm.pause();
export function resumeMusic() {
  if (musicOn()) tryPlay(bgm);
}

export function setupSounds() {
  bgm.volume = 0.02;
  hoverSound.volume = 0.2;
  document.addEventListener('mouseover', (e) => {
    const el = e.target instanceof Element ? e.target.closest('.sfx-btn') : null;
    if (!el || (e.relatedTarget instanceof Node && el.contains(e.relatedTarget))) return;
    try {
      hoverSound.currentTime = 0;
    } catch {
      /* not loaded yet */
    }
    tryPlay(hoverSound);
  });
  document.addEventListener(
    'click',
    () => {
      if (musicOn() && !etat.isLaunching) tryPlay(bgm);
    },
    { once: true, capture: true },
  );
  $('quick-sound-btn').addEventListener('click', () => {
    store.set('music_muted', musicOn() ? 'true' : 'false');
    applyMusic();
  });
  $('music-toggle').addEventListener('change', (e) => {
    store.set('music_muted', e.target.checked ? 'false' : 'true');
    applyMusic();
  });
  applyMusic();
}
