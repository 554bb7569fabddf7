// The picture at a moment, before converting: the source as scaled and the
// ZX81's picture, redrawn as the slider and the settings change.
import { $, drawGrey } from './pageViews.js';
import { readSettings, settingIds } from './settingsForm.js';

// Its own worker and converter module; one run at a time, and a change
// during a run asks for one more once it ends.
let momentWorker = null;

function newMomentWorker() {
    return new Worker(new URL('./momentWorker.js', import.meta.url), { type: 'module' });
}

// `video` counts the videos chosen, so that the worker knows a new one.
// `making`: the key of the picture the first worker is making; `awaiting`:
// that of a picture the second worker is making, which the views wait for
// rather than making it again.
const moment = { running: false, again: false, waiting: false, timer: null, runs: 0, video: 0, shownChoice: null,
    making: null, awaiting: null };

// While the user looks at a picture, a second worker makes the pictures of
// the choices one step away (every other fit, image, dither and tone), so
// that picking one shows it at once. With the automatic tone a new fit or
// image costs its frames scaled again and its trials, the most, so those
// come first; a dither only dithers, plays and scores the trials again. One
// picture at a time, and none started while a conversion runs.
const prepared = new Map();
const mostPrepared = 24;
const preparing = { worker: null, queue: [], busy: false, held: false, asked: 0, current: null };
const preparedChoices = ['fit', 'image', 'dither', 'tone'];

// Both started with the page: a worker started later has the browser ask
// the server whether the service worker changed.
export function startMomentWorker() {
    momentWorker ??= newMomentWorker();
    preparing.worker ??= newMomentWorker();
    return momentWorker;
}

function momentKey(video, seconds, settings) {
    return JSON.stringify({ video, seconds, settings });
}

function keepPicture(key, picture) {
    prepared.delete(key);
    prepared.set(key, picture);
    while (prepared.size > mostPrepared) {
        prepared.delete(prepared.keys().next().value);
    }
}

// A picture made with `settings`, and, where a crop cut nothing away (most
// 16:9 videos in ws), the same picture for the other of crop and stretch.
function keepMade(video, seconds, settings, picture) {
    keepPicture(momentKey(video, seconds, settings), picture);
    const other = { crop: 'stretch', stretch: 'crop' }[settings.fit];
    if (picture.fitsAlike && other) {
        keepPicture(momentKey(video, seconds, { ...settings, fit: other }), picture);
    }
}

// The settings that differ from these in one of the choices, each named
// as "dither=simple".
function oneStepAway(settings) {
    return preparedChoices.flatMap((id) => [...$(id).options]
        .filter((option) => option.value !== settings[id])
        .map((option) => ({ choice: `${id}=${option.value}`, settings: { ...settings, [id]: option.value } })));
}

// For tests and scripts: which of the choices one step away are ready, and
// which the second worker is making.
function showPrepared() {
    const box = $('moment');
    const shows = box.dataset.shows && JSON.parse(box.dataset.shows);
    if (preparing.current) {
        box.dataset.preparing = preparing.current.choice;
    } else {
        delete box.dataset.preparing;
    }
    if (!shows) {
        delete box.dataset.prepared;
        return;
    }
    box.dataset.prepared = oneStepAway(shows.settings)
        .filter(({ settings }) => prepared.has(momentKey(moment.video, shows.seconds, settings)))
        .map(({ choice }) => choice).join(' ');
}

function prepareNext() {
    if (preparing.busy || preparing.held || preparing.queue.length === 0) {
        return;
    }
    const { key, choice, message } = preparing.queue.shift();
    if (prepared.has(key) || key === moment.making) {
        prepareNext();
        return;
    }
    preparing.busy = true;
    preparing.current = { key, choice };
    showPrepared();
    preparing.worker ??= newMomentWorker();
    const asked = ++preparing.asked;
    preparing.worker.onmessage = ({ data }) => {
        if (data.id !== asked) {
            return;
        }
        preparedOne();
        if (data.type === 'moment') {
            keepMade(message.video, message.seconds, message.settings, data);
        }
        showPrepared();
        drawAwaited(key);
        prepareNext();
    };
    // A picture that cannot be made is left to the user's own request, which
    // says why.
    preparing.worker.onerror = () => {
        preparedOne();
        preparing.worker.terminate();
        preparing.worker = null;
        showPrepared();
        drawAwaited(key);
        prepareNext();
    };
    preparing.worker.postMessage({ ...message, id: asked });
}

function preparedOne() {
    preparing.busy = false;
    preparing.current = null;
}

// The views waited for this picture: drawn now, or, where the second worker
// could not make it, made by the first.
function drawAwaited(key) {
    if (moment.awaiting !== key) {
        return;
    }
    moment.awaiting = null;
    moment.running = false;
    moment.again = false;
    $('moment').removeAttribute('aria-busy');
    drawMoment();
}

function prepareAround(file, seconds, settings) {
    preparing.queue = oneStepAway(settings)
        .map((other) => ({ key: momentKey(moment.video, seconds, other.settings), choice: other.choice,
            message: { video: moment.video, file, settings: other.settings, seconds } }))
        .filter(({ key }) => !prepared.has(key));
    prepareNext();
}

// A conversion has the cores to itself once the picture being made is
// done: the pictures one choice away wait for its end, and so does the
// first picture of a video chosen just before it (one the user asks for
// with the slider or a setting is drawn beside it).
export function holdMomentWork(hold) {
    preparing.held = hold;
    prepareNext();
    if (!hold && moment.waiting) {
        moment.waiting = false;
        drawMoment();
    }
}

// The automatic tone's choices for a conversion with these settings: that
// of the picture at the start (made on the conversion's own first
// pictures), and that of the picture on show; the conversion takes one
// only where its trial pictures are the same.
export function momentToneChoices(settings) {
    const atStart = prepared.get(momentKey(moment.video, 0, momentSettings(settings)))?.toneChoice;
    return [...new Set([moment.shownChoice, atStart])].filter(Boolean);
}

function showMoment(picture, shows) {
    moment.shownChoice = picture.toneChoice;
    drawGrey($('moment-source'), picture.scaled, picture.width, picture.height);
    drawGrey($('moment-zx81'), picture.shown, picture.width, picture.height);
    if (picture.duration > 0) {
        $('moment-time').max = String(picture.duration);
    }
    $('moment-status').textContent = '';
    $('moment').dataset.shows = shows;
    $('moment').dataset.decoder = picture.decoder;
}

// As with ztmconvert --at, the part of the video to convert plays no part.
const notForMoments = ['from', 'duration', 'frames'];

function momentSettings(settings) {
    return Object.fromEntries(Object.entries(settings).filter(([id]) => !notForMoments.includes(id)));
}

function momentFile() {
    const file = $('source').files[0];
    return file && !$('raw').checked ? file : null;
}

// A new moment is decoded afresh: the slider waits for a pause. A setting
// only filters and encodes the kept frames again, so it is drawn at once
// (a change during a run asks for one more).
function scheduleMoment(draw = drawMoment) {
    clearTimeout(moment.timer);
    moment.timer = setTimeout(draw, 150);
}

function redrawMoment() {
    clearTimeout(moment.timer);
    drawMoment();
}

function drawUnasked() {
    if (!preparing.held || !momentFile()) {
        drawMoment();
        return;
    }
    moment.waiting = true;
    $('moment').hidden = false;
    for (const id of ['moment-source', 'moment-zx81']) {
        $(id).getContext('2d').clearRect(0, 0, $(id).width, $(id).height);
    }
    $('moment-status').textContent = 'The picture comes once the conversion ends.';
    delete $('moment').dataset.shows;
    showPrepared();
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
    moment.waiting = false;
    const file = momentFile();
    $('moment').hidden = !file;
    if (!file) {
        return;
    }
    if (moment.running) {
        moment.again = true;
        return;
    }
    const seconds = Number($('moment-time').value);
    const settings = momentSettings(readSettings());
    // What the views show, for scripts and tests.
    const shows = JSON.stringify({ file: file.name, seconds, settings });
    const key = momentKey(moment.video, seconds, settings);
    const ready = prepared.get(key);
    if (ready) {
        showMoment(ready, shows);
        showPrepared();
        prepareAround(file, seconds, settings);
        return;
    }
    moment.running = true;
    $('moment').setAttribute('aria-busy', 'true');
    // The second worker is making this very picture: made twice, on two
    // cores, it would come later.
    if (preparing.current?.key === key) {
        moment.awaiting = key;
        return;
    }
    const run = ++moment.runs;
    $('moment').dataset.runs = String(run);
    moment.making = key;
    const video = moment.video;
    startMomentWorker().onmessage = ({ data }) => {
        if (data.id !== run) {
            return;
        }
        moment.making = null;
        if (data.type === 'moment') {
            showMoment(data, shows);
            keepMade(video, seconds, settings, data);
            showPrepared();
            if (video === moment.video) {
                prepareAround(file, seconds, settings);
            }
        } else {
            $('moment-status').textContent = data.message;
            delete $('moment').dataset.shows;
            showPrepared();
        }
        momentDone();
    };
    momentWorker.onerror = (event) => {
        moment.making = null;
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
    moment.shownChoice = null;
    prepared.clear();
    preparing.queue = [];
    showMomentTime();
    scheduleMoment(drawUnasked);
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
