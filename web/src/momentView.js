// The picture at a moment, before converting: the source as scaled and the
// ZX81's picture, redrawn as the slider and the settings change.
import { $, drawGrey } from './pageViews.js';
import { readSettings, settingIds } from './settingsForm.js';

// Its own worker and converter module; one run at a time, and a change
// during a run asks for one more once it ends.
let momentWorker = null;

export function startMomentWorker() {
    momentWorker ??= new Worker(new URL('./momentWorker.js', import.meta.url), { type: 'module' });
    return momentWorker;
}
// `video` counts the videos chosen, so that the worker knows a new one.
const moment = { running: false, again: false, timer: null, runs: 0, video: 0 };
// As with ztmconvert --at, the part of the video to convert plays no part.
const notForMoments = ['from', 'duration', 'frames'];

function momentFile() {
    const file = $('source').files[0];
    return file && !$('raw').checked ? file : null;
}

// A new moment is decoded afresh: the slider waits for a pause. A setting
// only filters and encodes the kept frames again, so it is drawn at once
// (a change during a run asks for one more).
function scheduleMoment() {
    clearTimeout(moment.timer);
    moment.timer = setTimeout(drawMoment, 150);
}

function redrawMoment() {
    clearTimeout(moment.timer);
    drawMoment();
}

function momentDone() {
    moment.running = false;
    $('moment').removeAttribute('aria-busy');
    if (moment.again) {
        moment.again = false;
        drawMoment();
    }
}

function drawMoment() {
    const file = momentFile();
    $('moment').hidden = !file;
    if (!file) {
        return;
    }
    if (moment.running) {
        moment.again = true;
        return;
    }
    moment.running = true;
    $('moment').setAttribute('aria-busy', 'true');
    const run = ++moment.runs;
    const seconds = Number($('moment-time').value);
    const settings = Object.fromEntries(Object.entries(readSettings()).filter(([id]) => !notForMoments.includes(id)));
    // What the views show, for scripts and tests.
    const shows = JSON.stringify({ file: file.name, seconds, settings });
    startMomentWorker().onmessage = ({ data }) => {
        if (data.id !== run) {
            return;
        }
        if (data.type === 'moment') {
            drawGrey($('moment-source'), data.scaled, data.width, data.height);
            drawGrey($('moment-zx81'), data.shown, data.width, data.height);
            if (data.duration > 0) {
                $('moment-time').max = String(data.duration);
            }
            $('moment-status').textContent = '';
            $('moment').dataset.shows = shows;
        } else {
            $('moment-status').textContent = data.message;
            delete $('moment').dataset.shows;
        }
        momentDone();
    };
    momentWorker.onerror = (event) => {
        $('moment-status').textContent = `The picture at this moment could not be made: ${event.message || 'unknown error'}`;
        momentDone();
    };
    momentWorker.postMessage({ id: run, video: moment.video, file, settings, seconds });
}

function showMomentTime() {
    const text = `${Number($('moment-time').value).toFixed(2)} s`;
    $('moment-clock').textContent = text;
    $('moment-time').setAttribute('aria-valuetext', text);
}

// A video chosen: its moment from the start.
export function momentOfNewVideo() {
    $('moment-time').max = '0';
    $('moment-time').value = '0';
    moment.video++;
    showMomentTime();
    scheduleMoment();
}

export function watchMomentControls() {
    $('moment-time').addEventListener('input', () => {
        showMomentTime();
        scheduleMoment();
    });
    for (const id of settingIds.filter((id) => !notForMoments.includes(id))) {
        $(id).addEventListener('input', redrawMoment);
    }
    $('raw').addEventListener('change', scheduleMoment);
}
