// The display catalogue of the games (the core keeps its own instance catalogue). `bg` is the
// view's wallpaper, `bgBlur` its blurred copy behind the glass panels, `thumb` a 480 px copy for
// everything that shows it small (library cards, news rows, offers without a picture).
import { RESEAU } from './reseau.js';

export const serversInfo = {
  summit: {
    name: 'The Summit',
    fullName: 'Brambleton : The Summit',
    siteKey: 'brambleton',
    ip: RESEAU.hotes.summit,
    logo: 'assets/logo_summit.png',
    logoShadow: 'assets/ombre/logo_summit.png',
    bg: 'assets/wallpaper_summit.jpg',
    bgBlur: 'assets/blur/wallpaper_summit.jpg',
    thumb: 'assets/thumb/wallpaper_summit.jpg',
    accent: '#4aa3f5',
    tags: ['Pokémon', 'Fabric 1.21.1', 'Saison The Summit'],
    evenements: true,
    desc: 'Découvre notre nouvelle expérience : une aventure Cobblemon modifiée et enrichie pour un gameplay unique en 1.21.1 !',
    promo: {
      title: 'Boutique The Summit',
      text: 'Packs, DerazaRazid et offres de saison, livrés en jeu en quelques secondes.',
    },
    soon: false,
  },
  skyreach: {
    name: 'Skyreach',
    fullName: 'Skyreach OneBlock',
    siteKey: 'skyreach',
    ip: RESEAU.hotes.skyreach,
    logo: 'assets/skyreach-logo-web.png',
    logoShadow: 'assets/ombre/skyreach-logo-web.png',
    bg: 'assets/bg_skyreach_island.jpg',
    bgBlur: 'assets/blur/bg_skyreach_island.jpg',
    thumb: 'assets/thumb/bg_skyreach_island.jpg',
    accent: '#ff9a3d',
    tags: ['OneBlock', 'Minecraft 26.2', 'Survie'],
    evenements: false,
    desc: 'Un seul bloc, des possibilités infinies. Mine ton bloc, débloque de nouvelles phases et bâtis ton empire au-dessus du vide.',
    promo: { title: 'Boutique Skyreach', text: 'Grades et bonus pour faire grandir ton île plus vite.' },
    soon: false,
  },
  cadence: {
    name: 'Cadence',
    fullName: 'Brambleton : Cadence',
    siteKey: 'brambleton',
    ip: RESEAU.hotes.cadence,
    logo: 'assets/logo_cadence.png',
    logoShadow: 'assets/ombre/logo_cadence.png',
    bg: 'assets/wallpaper_cadence.jpg',
    bgBlur: 'assets/blur/wallpaper_cadence.jpg',
    thumb: 'assets/thumb/wallpaper_cadence.jpg',
    accent: '#8e4bff',
    tags: ['Événementiel', 'Bientôt'],
    evenements: false,
    desc: 'Le prochain serveur événementiel ouvrira bientôt ses portes. Prépare-toi à de nouvelles aventures !',
    promo: { title: 'En attendant…', text: 'Soutiens Brambleton et vote chaque jour pour le serveur.' },
    soon: true,
  },
};
export const GAME_IDS = Object.keys(serversInfo);
export const PLAYABLE = ['summit', 'skyreach'];
