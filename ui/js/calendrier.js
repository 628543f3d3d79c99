// Glue between the page and the events-calendar widget (assets/evenements/bcal.js, a classic
// script publishing `BrambletonCalendrier`): the day panel of the main game's view and the week
// overlay. Without the widget or its data the panel stays hidden.
import { $, etat } from './etat.js';
import { serversInfo } from './catalogue.js';
import { showDialog, hideDialog, registerDialog } from './dialogues.js';
import { registerAction } from './navigation.js';

let calendarData = null;
let calendarDay = null;
let calendarWeek = null;

// Started when the module loads, before the document is ready.
export const calendarLoad = fetch('assets/evenements/calendrier.json')
  .then((r) => {
    if (!r.ok) throw new Error('HTTP ' + r.status);
    return r.json();
  })
  .then((data) => {
    calendarData = data;
  })
  .catch((e) => {
    console.error('Calendrier des événements illisible :', e && e.message ? e.message : e);
  });

export const eventsReady = () => !!(calendarData && window.BrambletonCalendrier);

export function drawEventsPanel() {
  const panel = $('events-panel');
  const show = serversInfo[etat.currentServerId].evenements && eventsReady();
  panel.hidden = !show;
  if (!show) return;
  if (calendarDay) {
    calendarDay.maj();
    return;
  }
  try {
    calendarDay = window.BrambletonCalendrier.monter($('events-today'), calendarData, {
      vue: 'jour',
      cheminImages: 'assets/evenements/img/',
      surMaj: (resume) => {
        const line = $('events-next');
        line.replaceChildren();
        if (!resume) return;
        const b = document.createElement('b');
        b.textContent = resume.etat === 'encours' ? 'En cours' : 'Prochain';
        const text = document.createElement('span');
        // texteResume escapes its result for markup; it is placed as text, so decode entities first.
        const tmp = new DOMParser().parseFromString(window.BrambletonCalendrier.texteResume(resume, { court: true }), 'text/html');
        text.textContent = ' ' + tmp.documentElement.textContent;
        line.append(b, text);
        line.classList.toggle('en-cours', resume.etat === 'encours');
        line.title = line.textContent;
      },
    });
  } catch (e) {
    console.error('[calendrier]', e);
    panel.hidden = true;
  }
}

export function openCalendar() {
  if (!eventsReady()) return;
  const times = [...new Set((calendarData.creneaux || []).map((c) => c.heure))].sort();
  const cal = window.BrambletonCalendrier;
  const labels = times.map((t) => {
    const [h, m] = String(t).split(':').map(Number);
    return cal.heureLisible(h * 60 + m);
  });
  const joined = labels.length > 1 ? labels.slice(0, -1).join(', ') + ' et ' + labels[labels.length - 1] : labels.join('');
  $('calendar-sub').textContent = 'Tous les jours à ' + joined + ' · heure de Paris · survole une affiche pour la règle et les lots';
  showDialog('calendar-overlay');
  if (!calendarWeek) {
    try {
      calendarWeek = cal.monter($('calendar-week'), calendarData, { vue: 'semaine', mode: 'direct', cheminImages: 'assets/evenements/img/' });
    } catch (e) {
      console.error('[calendrier]', e);
    }
  }
}

export function closeCalendar() {
  if (calendarWeek && typeof calendarWeek.cacher === 'function') calendarWeek.cacher();
  hideDialog('calendar-overlay');
}

export function setupCalendar() {
  $('events-week-btn').addEventListener('click', openCalendar);
  registerDialog('calendar-overlay', closeCalendar);
  registerAction('close-calendar', closeCalendar);
}
