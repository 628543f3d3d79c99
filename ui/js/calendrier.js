// Glue between the page and the events-calendar widget (assets/evenements/bcal.js, a classic
// script publishing `BrambletonCalendrier`): the day panel of the main game's view and the week
// overlay. Without the widget or its data the panel stays hidden.
import { $, etat } from './etat.js';
import { serversInfo } from './catalogue.js';
import { showDialog, hideDialog, registerDialog } from './dialogues.js';
import { registerAction } from './navigation.js';

let calendar = null; // the calendar made from the data, shared by both views (one memo of days)
let broken = false;
let settled = false;
let calendarDay = null;
let calendarWeek = null;

const IMAGES = 'assets/evenements/img/';

function giveUp(e) {
  broken = true;
  calendar = null;
  console.error('Calendrier des événements illisible :', e && e.message ? e.message : e);
  const panel = $('events-panel');
  if (panel) panel.hidden = true;
}

// Started when the module loads, before the document is ready. Data the widget cannot use (an
// unknown time zone, no slots array…) is refused here once, and the panel stays hidden for good.
export const calendarLoad = fetch('assets/evenements/calendrier.json')
  .then((r) => {
    if (!r.ok) throw new Error('HTTP ' + r.status);
    return r.json();
  })
  .then((data) => {
    if (!window.BrambletonCalendrier) return;
    calendar = window.BrambletonCalendrier.creer(data);
  })
  .catch(giveUp)
  .finally(() => {
    settled = true;
  });

export const eventsReady = () => !!(calendar && !broken);

// Whether the events panel takes its place in the game view: while the data is still loading it is
// expected, so the column beside it is laid out once for it rather than redrawn when it arrives.
export const eventsExpected = () => !broken && (settled ? !!calendar : !!window.BrambletonCalendrier);

export function drawEventsPanel() {
  const panel = $('events-panel');
  const show = !!serversInfo[etat.currentServerId].evenements && eventsReady();
  panel.hidden = !show;
  if (!show) return;
  if (calendarDay) {
    calendarDay.maj();
    return;
  }
  try {
    calendarDay = window.BrambletonCalendrier.monter($('events-today'), calendar, {
      vue: 'jour',
      cheminImages: IMAGES,
      surMaj: (resume) => {
        const line = $('events-next');
        line.replaceChildren();
        line.classList.toggle('en-cours', !!resume && resume.etat === 'encours');
        if (!resume) {
          line.title = '';
          return;
        }
        const b = document.createElement('b');
        b.textContent = resume.etat === 'encours' ? 'En cours' : 'Prochain';
        const text = window.BrambletonCalendrier.texteResume(resume, { court: true, brut: true });
        line.append(b, document.createTextNode(' ' + text));
        line.title = line.textContent;
      },
    });
  } catch (e) {
    giveUp(e);
  }
}

// "12 h 30, 17 h, 18 h 30 et 21 h": every distinct slot time of the calendar, in order.
export function slotTimes(cal, heureLisible) {
  const labels = cal.heures().map(heureLisible);
  return labels.length > 1 ? labels.slice(0, -1).join(', ') + ' et ' + labels[labels.length - 1] : labels.join('');
}

export function openCalendar() {
  if (!eventsReady()) return;
  const B = window.BrambletonCalendrier;
  $('calendar-sub').textContent =
    'Tous les jours à ' + slotTimes(calendar, B.heureLisible) + ' · heure de Paris · survole une affiche pour la règle et les lots';
  showDialog('calendar-overlay');
  if (!calendarWeek) {
    try {
      calendarWeek = B.monter($('calendar-week'), calendar, { vue: 'semaine', mode: 'direct', cheminImages: IMAGES });
    } catch (e) {
      console.error('Calendrier des événements illisible :', e && e.message ? e.message : e);
    }
  } else {
    calendarWeek.maj();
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
