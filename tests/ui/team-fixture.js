// The team tab's fixture: a staff account and the core's team answers for it, shaped as the local
// network gives them (servers, packs, pings).
'use strict';

const NOW = Date.UTC(2026, 2, 14, 10, 30, 0);
const STAFF = { success: true, username: 'admindev', role: 'Admin Dev', accessToken: 'jeton-staff' };
const PLAYER = { success: true, username: 'joueur', role: 'Membre', accessToken: 'jeton-joueur' };

const signedIn = (account) => {
  const entries = {};
  for (const id of ['summit', 'skyreach', 'cadence']) {
    entries['azuriom_token_' + id] = account.accessToken;
    entries['azuriom_profile_' + id] = JSON.stringify(account);
  }
  return entries;
};

// The core's answers for the staff account, as the local network gives them (page side).
const FIXTURE = `() => {
  const catalogue = [
    { id: 'dev-summit', nom: 'The Summit dev', sousTitre: 'Test Kevrel · copie de la prod', etiquettes: ['Fabric 1.21.1', 'Java 21', 'Pré-version'],
      dossier: '.dev-summit', version: '1.21.1', java: 'java21', loader: 'fabric', ip: 'dev.brambleton.example', port: 7100 },
    { id: 'dev-summit184', nom: 'The Summit 1.8.4', sousTitre: 'Banc Cobblemon 1.8.4', etiquettes: ['Fabric 1.21.1', 'Cobblemon 1.8.4', 'Java 21', 'Pré-version'],
      dossier: '.dev-summit-184', version: '1.21.1', java: 'java21', loader: 'fabric', ip: 'dev.brambleton.example', port: 7111 },
    { id: 'dev-skyreach', nom: 'Skyreach dev', sousTitre: 'RorUzivuDed · /server dev', etiquettes: ['Vanilla 26.2', 'Java 25', 'Pré-version'],
      dossier: '.dev-skyreach', version: '26.2', java: 'java25', loader: 'vanilla', ip: 'play.skyreach.example', port: 25565 },
  ];
  const acces = { allowed: true, pseudo: 'admindev', role: 'ADMIN DEV', via: 'role' };
  const journal = [];
  for (let i = 0; i < 8; i++) journal.push({ ms: ${NOW} - (12 - i) * 3600000, texte: 'Entrée ' + (i + 1) });
  const serveurs = [
    { ...catalogue[0], pack: 'publie', message: null, jouable: true, installe: false, derniereSynchroMs: null,
      resume: { mods: 42, fichiers: 50, tailleOctets: 314572800, cobblemon: '1.8.4', fabric: '0.19.2', publieLe: ${NOW} - 3600000, journal } },
    { ...catalogue[1], pack: 'non-publie', resume: null, jouable: false, installe: false, derniereSynchroMs: null,
      message: 'Pack non publié : demande à l\\'équipe de l\\'envoyer sur le serveur de fichiers.' },
    { ...catalogue[2], pack: 'aucun', resume: null, message: null, jouable: true, installe: false, derniereSynchroMs: null },
  ];
  return {
    'dev-acces': (a) => a.token === 'jeton-staff' ? { ...acces, catalogue } : { allowed: false, reason: "Accès réservé à l'équipe.", transitoire: false },
    'dev-infos': (a) => {
      if (a.token !== 'jeton-staff') throw new Error("Accès réservé à l'équipe.");
      return { acces: { ...acces, testeurs: 1 }, serveurs: JSON.parse(JSON.stringify(serveurs)) };
    },
    'dev-ping': () => ({
      'dev-summit': { enLigne: true, ms: 12, joueurs: 3 },
      'dev-summit184': { enLigne: false, ms: null, joueurs: null },
      'dev-skyreach': { enLigne: true, ms: 8, joueurs: 12 },
    }),
  };
}`;

module.exports = { NOW, STAFF, PLAYER, signedIn, FIXTURE };
