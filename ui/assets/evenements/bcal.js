/*
 * Brambleton events calendar.
 *
 * Self-contained: the launcher and the network's web site both load this file as a classic
 * script, with bcal.css and calendrier.json beside it. It publishes one global,
 * BrambletonCalendrier, and needs nothing else of the page.
 *
 * The programme of a day is not stored anywhere: it is drawn from the data with the same
 * generator (java.util.Random's 48-bit LCG), seeds and weighted choice as the game server's
 * events mod, so the launcher, the site and the game agree on every day.
 */
(function (root) {
  'use strict';

  var NOMS = ['Lundi', 'Mardi', 'Mercredi', 'Jeudi', 'Vendredi', 'Samedi', 'Dimanche'];
  var COURTS = ['Lun.', 'Mar.', 'Mer.', 'Jeu.', 'Ven.', 'Sam.', 'Dim.'];
  var GENRES = { concours: 'Concours', ensemble: 'Tous ensemble', bonus: 'Bonus', caisses: 'Caisses' };
  var MOIS = ['janv.', 'févr.', 'mars', 'avr.', 'mai', 'juin', 'juil.', 'août', 'sept.', 'oct.',
    'nov.', 'déc.'];
  var NBSP = '\u00a0';
  var MINUTES_PAR_JOUR = 1440;

  // ---------------------------------------------------------------------------------------------
  // java.util.Random, exactly. The 48-bit state is kept as two 24-bit halves so that every
  // product stays below 2^53 and the arithmetic is exact in ordinary numbers; BigInt is only
  // used once, to scramble the signed 64-bit seed.

  var MULT_HI = 0x5de; // 0x5DEECE66D = MULT_HI * 2^24 + MULT_LO
  var MULT_LO = 0xece66d;
  var P24 = 0x1000000;

  function JavaRandom(seed) {
    var s = BigInt.asUintN(48, BigInt.asIntN(64, BigInt(seed)) ^ 0x5deece66dn);
    this.hi = Number(s >> 24n);
    this.lo = Number(s & 0xffffffn);
  }

  JavaRandom.prototype.next = function (bits) {
    var lo = this.lo * MULT_LO + 0xb; // < 2^48
    var carry = Math.floor(lo / P24);
    var hi = (this.hi * MULT_LO + this.lo * MULT_HI + carry) % P24; // < 2^49 before the modulo
    this.lo = lo % P24;
    this.hi = hi;
    // state >>> (48 - bits), for bits <= 32
    return Math.floor((hi * P24 + this.lo) / Math.pow(2, 48 - bits));
  };

  JavaRandom.prototype.nextDouble = function () {
    return (this.next(26) * 134217728 + this.next(27)) / 9007199254740992;
  };

  // The mod reads weights as integers and counts anything below 1 as 1.
  function poidsDe(valeur) {
    var n = Math.trunc(Number(valeur));
    return Number.isFinite(n) && n >= 1 ? n : 1;
  }

  function choixPondere(rng, liste, poids) {
    if (!liste.length) return null;
    var total = 0;
    for (var i = 0; i < liste.length; i++) total += poids(liste[i]);
    var r = Math.floor(rng.nextDouble() * total);
    for (var j = 0; j < liste.length; j++) {
      r -= poids(liste[j]);
      if (r < 0) return liste[j];
    }
    return liste[liste.length - 1];
  }

  // ---------------------------------------------------------------------------------------------
  // Dates: epoch days are counted on the calendar date itself, never through a time zone.

  function pad2(n) {
    return (n < 10 ? '0' : '') + n;
  }

  function jourDeDate(texte) {
    var m = /^(-?\d{4,})-(\d{2})-(\d{2})$/.exec(String(texte));
    if (!m) return NaN;
    return Math.round(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])) / 86400000);
  }

  function dateDeJour(jour) {
    var d = new Date(jour * 86400000);
    return d.getUTCFullYear() + '-' + pad2(d.getUTCMonth() + 1) + '-' + pad2(d.getUTCDate());
  }

  function jourSemaine(jour) {
    return ((((jour + 3) % 7) + 7) % 7) + 1;
  }

  function minutesDe(heure) {
    var m = /^(\d{2}):(\d{2})$/.exec(String(heure));
    return m ? Number(m[1]) * 60 + Number(m[2]) : NaN;
  }

  var formats = {};
  function formatPour(fuseau) {
    if (!formats[fuseau]) {
      formats[fuseau] = new Intl.DateTimeFormat('en-US', {
        timeZone: fuseau, year: 'numeric', month: '2-digit', day: '2-digit',
        hour: '2-digit', minute: '2-digit', hourCycle: 'h23',
      });
    }
    return formats[fuseau];
  }

  // The date and minute of the day in the calendar's zone at an instant.
  function instantDans(fuseau, instant) {
    var parts = {};
    formatPour(fuseau).formatToParts(new Date(instant)).forEach(function (p) {
      parts[p.type] = p.value;
    });
    var date = parts.year + '-' + parts.month + '-' + parts.day;
    var jour = jourDeDate(date);
    return { date: date, jour: jour, minute: (Number(parts.hour) % 24) * 60 + Number(parts.minute) };
  }

  function maintenantDepuis(valeur, fuseau) {
    if (valeur && typeof valeur === 'object' && !(valeur instanceof Date)) {
      if (typeof valeur.jour === 'number' && typeof valeur.minute === 'number') return valeur;
      if (typeof valeur.date === 'string') {
        var j = jourDeDate(valeur.date);
        return { date: dateDeJour(j), jour: j, minute: Number(valeur.minute) || 0 };
      }
    }
    if (typeof valeur === 'string') {
      // "YYYY-MM-DDTHH:MM": a wall-clock time in the calendar's zone (captures, tests)
      var m = /^(-?\d{4,}-\d{2}-\d{2})[T ](\d{2}):(\d{2})$/.exec(valeur);
      if (m) {
        var jj = jourDeDate(m[1]);
        return { date: dateDeJour(jj), jour: jj, minute: Number(m[2]) * 60 + Number(m[3]) };
      }
    }
    var t = valeur instanceof Date ? valeur.getTime() : typeof valeur === 'number' ? valeur : Date.now();
    return instantDans(fuseau, t);
  }

  // ---------------------------------------------------------------------------------------------
  // Texts

  function echapper(texte) {
    return String(texte).replace(/[&<>"']/g, function (c) {
      return { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c];
    });
  }

  function heureLisible(m) {
    var h = Math.floor(m / 60) % 24;
    var min = ((m % 60) + 60) % 60;
    return h + NBSP + 'h' + (min ? NBSP + pad2(min) : '');
  }

  function duree(m) {
    if (m >= 60) {
      var min = m % 60;
      return Math.floor(m / 60) + NBSP + 'h' + (min ? NBSP + pad2(min) : '');
    }
    return m + NBSP + 'min';
  }

  function quand(jour, aujourdhui) {
    if (jour === aujourdhui) return "aujourd'hui";
    if (jour === aujourdhui + 1) return 'demain';
    return NOMS[jourSemaine(jour) - 1].toLowerCase();
  }

  function dateCourte(jour) {
    var d = new Date(jour * 86400000);
    return d.getUTCDate() + ' ' + MOIS[d.getUTCMonth()];
  }

  function texteResume(resume, options) {
    if (!resume) return '';
    var o = options || {};
    var occ = resume.occurrence;
    var ev = occ.evenement;
    var t;
    if (resume.etat === 'encours') {
      t = (o.court ? ev.court : ev.nom) + ' · encore ' + duree(resume.reste);
    } else {
      var auj = occ.jour === resume.aujourdhui;
      var dans = auj && resume.dans < MINUTES_PAR_JOUR ? ' (dans ' + duree(resume.dans) + ')' : '';
      if (o.court) {
        t = ev.court + ' ' + (auj ? '' : quand(occ.jour, resume.aujourdhui) + ' ') + 'à ' +
          heureLisible(occ.debut) + dans;
      } else {
        t = ev.nom + ' · ' + quand(occ.jour, resume.aujourdhui) + ' à ' + heureLisible(occ.debut) + dans;
      }
    }
    return o.brut ? t : echapper(t);
  }

  // ---------------------------------------------------------------------------------------------
  // The calendar

  function lireDonnees(data) {
    if (!data || typeof data !== 'object' || Array.isArray(data)) {
      throw new Error('données absentes ou mal formées');
    }
    var creneaux = Array.isArray(data.creneaux) ? data.creneaux : [];
    var evenements = data.evenements && typeof data.evenements === 'object' ? data.evenements : {};
    var fuseau = typeof data.fuseau === 'string' && data.fuseau ? data.fuseau : 'Europe/Paris';
    formatPour(fuseau); // an unknown zone throws here, once, rather than at every tick
    var slots = creneaux.map(function (c, i) {
      var debut = minutesDe(c && c.heure);
      var jours = c && Array.isArray(c.jours) ? c.jours.map(Number) : [];
      var vus = {};
      var entrees = [];
      (c && Array.isArray(c.evenements) ? c.evenements : []).forEach(function (e) {
        var texte = String(e);
        var k = texte.indexOf('/');
        var id = k < 0 ? texte : texte.slice(0, k);
        if (Object.prototype.hasOwnProperty.call(vus, id)) return;
        vus[id] = true;
        entrees.push({ id: id, variante: k < 0 ? null : texte.slice(k + 1) });
      });
      return { index: i, heure: c && c.heure, debut: debut, jours: jours, entrees: entrees };
    }).filter(function (s) { return Number.isFinite(s.debut); });
    return { fuseau: fuseau, slots: slots, evenements: evenements, images: data.images || {} };
  }

  function creer(data) {
    var d = lireDonnees(data);
    var memo = new Map();
    var defs = d.evenements;
    var aDef = function (id) { return Object.prototype.hasOwnProperty.call(defs, id) && defs[id]; };

    function programme(jourOuDate) {
      var jour = typeof jourOuDate === 'number' ? jourOuDate : jourDeDate(jourOuDate);
      if (memo.has(jour)) return memo.get(jour);
      var jsem = jourSemaine(jour);
      var date = dateDeJour(jour);
      var tires = {};
      var variantesPrises = {};
      var liste = [];
      d.slots.forEach(function (slot) {
        if (slot.jours.length && slot.jours.indexOf(jsem) < 0) return;
        var rng = new JavaRandom(jour * 1000003 + slot.index * 7919 + 42);
        var candidats = slot.entrees.filter(function (e) { return aDef(e.id); });
        var neufs = candidats.filter(function (e) { return !tires[e.id]; });
        var entree = choixPondere(rng, neufs.length ? neufs : candidats, function (e) {
          return poidsDe(defs[e.id].poids);
        });
        if (!entree) return;
        var ev = defs[entree.id];
        tires[entree.id] = true;
        var variantes = Array.isArray(ev.variantes) ? ev.variantes.filter(Boolean) : [];
        var variante = null;
        var force = false;
        if (variantes.length) {
          if (entree.variante !== null) {
            variante = variantes.find(function (v) { return String(v.id) === entree.variante; }) || null;
            force = !!variante;
          }
          if (!variante) {
            var libres = variantes.filter(function (v) { return !variantesPrises[entree.id + '/' + v.id]; });
            variante = choixPondere(rng, libres.length ? libres : variantes, function (v) {
              return poidsDe(v.poids);
            });
          }
          variantesPrises[entree.id + '/' + variante.id] = true;
        }
        var debut = slot.debut;
        liste.push({
          date: date, jour: jour, jourSemaine: jsem, heure: slot.heure,
          debut: debut, fin: debut + (Number(ev.duree) || 0),
          evenement: ev, id: entree.id, variante: variante, force: force,
          titre: variante && variante.titre ? variante.titre : ev.nom,
          cle: date + '@' + slot.heure + '#' + entree.id,
        });
      });
      // stable sort by start: slots at the same time keep configuration order
      liste.sort(function (a, b) { return a.debut - b.debut; });
      memo.set(jour, liste);
      return liste;
    }

    function maintenant(valeur) {
      return maintenantDepuis(valeur, d.fuseau);
    }

    function semaine(now) {
      var n = now || maintenant();
      var js = jourSemaine(n.jour);
      var colonnes = [];
      for (var w = 1; w <= 7; w++) {
        var jour = n.jour + ((w - js + 7) % 7);
        colonnes.push({
          jour: jour, date: dateDeJour(jour), jourSemaine: w, aujourdhui: jour === n.jour,
          occurrences: programme(jour),
        });
      }
      return colonnes;
    }

    function etat(occ, now) {
      var n = now || maintenant();
      if (occ.jour < n.jour || (occ.jour === n.jour && n.minute >= occ.fin)) return 'fini';
      if (occ.jour === n.jour && n.minute >= occ.debut) return 'encours';
      return 'avenir';
    }

    function resume(now) {
      var n = now || maintenant();
      for (var off = 0; off <= 8; off++) {
        var occs = programme(n.jour + off);
        for (var i = 0; i < occs.length; i++) {
          var o = occs[i];
          var e = etat(o, n);
          if (e === 'encours') {
            return { etat: 'encours', occurrence: o, reste: o.fin - n.minute, aujourdhui: n.jour };
          }
          if (e === 'avenir') {
            return {
              etat: 'avenir', occurrence: o, dans: off * MINUTES_PAR_JOUR + o.debut - n.minute,
              aujourdhui: n.jour,
            };
          }
        }
      }
      return null;
    }

    function heures() {
      var vues = {};
      var out = [];
      d.slots.forEach(function (s) {
        if (!vues[s.debut]) {
          vues[s.debut] = true;
          out.push(s.debut);
        }
      });
      return out.sort(function (a, b) { return a - b; });
    }

    return {
      programme: programme, semaine: semaine, etat: etat, resume: resume, maintenant: maintenant,
      heures: heures, evenements: defs, fuseau: d.fuseau, images: d.images,
    };
  }

  // ---------------------------------------------------------------------------------------------
  // Drawing. Everything from the data goes in through text nodes.

  function el(tag, classe, texte) {
    var e = document.createElement(tag);
    if (classe) e.className = classe;
    if (texte !== undefined && texte !== null) e.textContent = texte;
    return e;
  }

  var RANGS = { '1er': 'bcal-or', 'Légendaire': 'bcal-or', '2e': 'bcal-argent', 'Épique': 'bcal-argent',
    '3e': 'bcal-bronze' };

  // One tooltip for the whole page, shared by every mounted view.
  var bulle = null;

  function bulleDeLaPage() {
    if (bulle && bulle.racine.isConnected) return bulle;
    var racine = el('div', 'bcal-tip');
    racine.setAttribute('role', 'dialog');
    racine.setAttribute('aria-label', 'Détails de l’événement');
    racine.hidden = true;
    var contenu = el('div', 'bcal-tip-body');
    var fermer = el('button', 'bcal-tip-close', 'Fermer');
    fermer.type = 'button';
    racine.appendChild(contenu);
    racine.appendChild(fermer);
    document.body.appendChild(racine);
    bulle = { racine: racine, contenu: contenu, source: null };
    fermer.addEventListener('click', function () { cacherBulle(true); });
    document.addEventListener('keydown', function (ev) {
      if (ev.key === 'Escape' && !racine.hidden) {
        ev.stopPropagation();
        cacherBulle(true);
      }
    }, true);
    return bulle;
  }

  function cacherBulle(rendreFocus) {
    if (!bulle) return;
    var source = bulle.source;
    bulle.racine.hidden = true;
    bulle.racine.classList.remove('bcal-sheet');
    bulle.source = null;
    if (rendreFocus && source && source.isConnected && bulle.racine.contains(document.activeElement)) {
      source.focus();
    }
  }

  function placerBulle(b, carte) {
    var r = carte.getBoundingClientRect();
    var t = b.racine;
    var w = t.offsetWidth;
    var h = t.offsetHeight;
    var vw = document.documentElement.clientWidth || window.innerWidth;
    var vh = document.documentElement.clientHeight || window.innerHeight;
    var x = r.right + 12;
    if (x + w > vw - 8) x = r.left - 12 - w;
    x = Math.max(8, Math.min(x, vw - 8 - w));
    var y = r.top + r.height / 2 - h / 2;
    y = Math.max(8, Math.min(y, vh - 8 - h));
    t.style.left = Math.round(x) + 'px';
    t.style.top = Math.round(y) + 'px';
  }

  function monter(racine, data, options) {
    var o = options || {};
    var cal = data && typeof data.programme === 'function' ? data : creer(data);
    var affiche = o.mode === 'affiche';
    var vueJour = o.vue === 'jour';
    var images = Object.assign({}, cal.images || {}, o.images || {});
    var chemin = typeof o.cheminImages === 'string' ? o.cheminImages : 'img/';
    var fixe = o.maintenant;
    var jourAffiche = null;
    var choix = null; // day tab chosen on narrow screens (ISO weekday)
    var minuterie = null;
    var cartes = [];
    var grille = null;

    function now() {
      return cal.maintenant(typeof fixe === 'function' ? fixe() : fixe);
    }

    function image(cle) {
      return Object.prototype.hasOwnProperty.call(images, cle) ? images[cle] : chemin + cle + '.webp';
    }

    // Touch screens, narrow windows and a cramped week table open the details as a bottom
    // sheet on a click. The day view is narrow by design (a side panel): it keeps the tooltip.
    function enFeuille() {
      var tactile = typeof window.matchMedia === 'function' && window.matchMedia('(pointer: coarse)').matches;
      var tableEtroite = !vueJour && grille && grille.offsetWidth > 0 && grille.offsetWidth < 600;
      return tactile || window.innerWidth < 700 || !!tableEtroite;
    }

    function remplirBulle(b, occ) {
      var ev = occ.evenement;
      var c = b.contenu;
      c.textContent = '';
      var img = el('img', 'bcal-tip-img');
      img.alt = '';
      img.src = image(ev.pokemon);
      c.appendChild(img);
      var plage = heureLisible(occ.debut) + '–' + heureLisible(occ.fin) + ' · ' + duree(occ.fin - occ.debut);
      var ligne = affiche
        ? 'Chaque ' + NOMS[occ.jourSemaine - 1].toLowerCase() + ' · ' + plage
        : NOMS[occ.jourSemaine - 1] + ' ' + dateCourte(occ.jour) + ' · ' + plage;
      c.appendChild(el('div', 'bcal-tip-when', ligne));
      c.appendChild(el('div', 'bcal-tip-name', ev.nom));
      var variantes = Array.isArray(ev.variantes) ? ev.variantes.filter(Boolean) : [];
      if (variantes.length) {
        var noms = variantes.slice(0, 6).map(function (v) { return v.nom; }).join(', ');
        c.appendChild(el('div', 'bcal-tip-variants',
          (ev.variantesLibelle || 'Variantes') + ' : ' + noms + (variantes.length > 6 ? '…' : '')));
      }
      if (ev.description) c.appendChild(el('p', 'bcal-tip-desc', ev.description));
      if (Array.isArray(ev.recompenses) && ev.recompenses.length) {
        var ul = el('ul', 'bcal-tip-rewards');
        ev.recompenses.forEach(function (paire) {
          if (!Array.isArray(paire)) return;
          var li = el('li');
          var rang = String(paire[0]);
          li.appendChild(el('span', 'bcal-rank' + (RANGS[rang] ? ' ' + RANGS[rang] : ''), rang));
          li.appendChild(el('span', 'bcal-prize', String(paire[1] === undefined ? '' : paire[1])));
          ul.appendChild(li);
        });
        c.appendChild(ul);
      }
      var pied;
      if (affiche) {
        pied = 'Annonce dans le HUD 15, 5 et 1 min avant · heure de Paris.';
      } else {
        var e = cal.etat(occ, now());
        if (e === 'fini') {
          pied = 'Terminé · revient ' + NOMS[occ.jourSemaine - 1].toLowerCase() + ' prochain à ' +
            heureLisible(occ.debut) + '.';
        } else if (e === 'encours') {
          pied = 'En cours : rejoins le spawn !';
        } else {
          pied = 'Annonce dans le HUD 15, 5 et 1 min avant le début.';
        }
      }
      c.appendChild(el('div', 'bcal-tip-foot', pied));
    }

    function montrer(carte, occ, feuille) {
      var b = bulleDeLaPage();
      remplirBulle(b, occ);
      b.source = carte;
      b.racine.classList.toggle('bcal-sheet', !!feuille);
      b.racine.hidden = false;
      if (feuille) {
        b.racine.style.left = '';
        b.racine.style.top = '';
        b.racine.querySelector('.bcal-tip-close').focus();
      } else {
        placerBulle(b, carte);
      }
    }

    function brancher(carte, occ) {
      carte.addEventListener('mouseenter', function () { if (!enFeuille()) montrer(carte, occ, false); });
      carte.addEventListener('focus', function () { if (!enFeuille()) montrer(carte, occ, false); });
      carte.addEventListener('mouseleave', function () {
        if (bulle && bulle.source === carte && !bulle.racine.classList.contains('bcal-sheet')) cacherBulle(false);
      });
      carte.addEventListener('blur', function () {
        if (bulle && bulle.source === carte && !bulle.racine.classList.contains('bcal-sheet')) cacherBulle(false);
      });
      carte.addEventListener('click', function () {
        if (enFeuille()) montrer(carte, occ, true);
      });
    }

    function carteDe(occ) {
      var ev = occ.evenement;
      var carte = el('button', 'bcal-card bcal-scene-' + String(ev.scene || 'defaut').replace(/[^\w-]/g, ''));
      carte.type = 'button';
      var img = el('img', 'bcal-img');
      img.alt = '';
      img.loading = 'lazy';
      img.src = image(ev.pokemon);
      carte.appendChild(img);
      carte.appendChild(el('span', 'bcal-time', heureLisible(occ.debut)));
      var puce = el('span', 'bcal-state');
      puce.hidden = true;
      carte.appendChild(puce);
      carte.appendChild(el('span', 'bcal-name', vueJour ? ev.court : ev.nom));
      var chips = el('span', 'bcal-chips');
      chips.appendChild(el('span', 'bcal-chip bcal-genre-' + String(ev.genre || '').replace(/[^\w-]/g, ''),
        GENRES[ev.genre] || ''));
      if (ev.gain) chips.appendChild(el('span', 'bcal-chip bcal-gain', ev.gain));
      carte.appendChild(chips);
      brancher(carte, occ);
      cartes.push({ carte: carte, puce: puce, occ: occ });
      return carte;
    }

    function dessiner() {
      var n = now();
      jourAffiche = n.jour;
      cartes = [];
      racine.textContent = '';
      var cols = vueJour
        ? [{ jour: n.jour, date: n.date, jourSemaine: jourSemaine(n.jour), aujourdhui: true,
          occurrences: cal.programme(n.jour) }]
        : cal.semaine(n);
      if (choix === null) choix = jourSemaine(n.jour);
      var heures = cal.heures();
      var boite = el('div', 'bcal' + (vueJour ? ' bcal-jour' : ' bcal-semaine') + (affiche ? ' bcal-affiche' : ''));
      if (!vueJour) {
        var onglets = el('div', 'bcal-tabs');
        onglets.setAttribute('role', 'tablist');
        cols.forEach(function (col) {
          var t = el('button', 'bcal-tab');
          t.type = 'button';
          t.setAttribute('role', 'tab');
          t.setAttribute('aria-selected', String(col.jourSemaine === choix));
          t.appendChild(el('span', 'bcal-tab-day', COURTS[col.jourSemaine - 1]));
          if (!affiche) {
            t.appendChild(el('span', 'bcal-tab-date', col.aujourdhui ? 'Auj.' : String(new Date(col.jour * 86400000).getUTCDate())));
          }
          t.addEventListener('click', function () { choisirJour(col.jourSemaine); });
          onglets.appendChild(t);
        });
        boite.appendChild(onglets);
      }
      grille = el('div', 'bcal-grid');
      grille.style.setProperty('--bcal-cols', String(cols.length));
      grille.appendChild(el('div', 'bcal-corner'));
      cols.forEach(function (col) {
        var tete = el('div', 'bcal-head' + (col.jourSemaine === choix ? ' bcal-sel' : '') +
          (col.aujourdhui && !affiche ? ' bcal-today' : ''));
        tete.dataset.jour = String(col.jourSemaine);
        tete.appendChild(el('span', 'bcal-head-day', NOMS[col.jourSemaine - 1]));
        if (!affiche) tete.appendChild(el('span', 'bcal-head-date', col.aujourdhui ? "aujourd'hui" : dateCourte(col.jour)));
        grille.appendChild(tete);
      });
      heures.forEach(function (h) {
        grille.appendChild(el('div', 'bcal-hour', heureLisible(h)));
        cols.forEach(function (col) {
          var cell = el('div', 'bcal-cell' + (col.jourSemaine === choix ? ' bcal-sel' : '') +
            (col.aujourdhui && !affiche ? ' bcal-today' : ''));
          cell.dataset.jour = String(col.jourSemaine);
          col.occurrences.forEach(function (occ) {
            if (occ.debut === h) cell.appendChild(carteDe(occ));
          });
          grille.appendChild(cell);
        });
      });
      boite.appendChild(grille);
      racine.appendChild(boite);
    }

    function maj() {
      var n = now();
      if (n.jour !== jourAffiche) {
        // A narrow week that showed today's tab moves on to the new today.
        if (jourAffiche !== null && choix === jourSemaine(jourAffiche)) choix = null;
        cacherBulle(false);
        dessiner();
      }
      if (!affiche) {
        var enCours = null;
        var prochain = null;
        cartes.forEach(function (c) {
          var e = cal.etat(c.occ, n);
          c.etat = e;
          if (e === 'encours' && !enCours) enCours = c;
          if (e === 'avenir' && (!prochain || c.occ.jour < prochain.occ.jour ||
            (c.occ.jour === prochain.occ.jour && c.occ.debut < prochain.occ.debut))) prochain = c;
        });
        cartes.forEach(function (c) {
          var texte = '';
          if (c === enCours) texte = 'En cours';
          else if (!enCours && c === prochain) texte = 'Prochain';
          else if (c.etat === 'fini') texte = 'Terminé';
          c.puce.textContent = texte;
          c.puce.hidden = !texte;
          c.carte.classList.toggle('bcal-passee', c.etat === 'fini');
          c.carte.classList.toggle('bcal-encours', c === enCours);
          c.carte.classList.toggle('bcal-prochain', !enCours && c === prochain);
        });
      }
      var r = cal.resume(n);
      if (typeof o.surMaj === 'function') o.surMaj(r);
      return r;
    }

    function choisirJour(jsem) {
      choix = Number(jsem);
      racine.querySelectorAll('.bcal-tab').forEach(function (t, i) {
        t.setAttribute('aria-selected', String(i + 1 === choix));
      });
      racine.querySelectorAll('.bcal-head, .bcal-cell').forEach(function (c) {
        c.classList.toggle('bcal-sel', Number(c.dataset.jour) === choix);
      });
    }

    function cacher() {
      cacherBulle(false);
    }

    function detruire() {
      if (minuterie !== null) clearInterval(minuterie);
      minuterie = null;
      cacher();
      racine.textContent = '';
      cartes = [];
    }

    dessiner();
    maj();
    minuterie = setInterval(maj, 30000);
    return { cal: cal, maj: maj, cacher: cacher, choisirJour: choisirJour, detruire: detruire };
  }

  var api = {
    creer: creer, monter: monter, texteResume: texteResume,
    quand: quand, heureLisible: heureLisible, duree: duree, echapper: echapper, dateCourte: dateCourte,
    NOMS: NOMS, COURTS: COURTS, GENRES: GENRES,
    // exposed for checks against the game server's generator
    _JavaRandom: JavaRandom, _jourDeDate: jourDeDate, _dateDeJour: dateDeJour,
  };
  root.BrambletonCalendrier = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
})(typeof globalThis !== 'undefined' ? globalThis : this);
