// The page: the conversion job and its worker, the status, the finished
// stream's summary and download, the service worker; the settings form,
// the player and the picture at a moment have files of their own.
import { servePieces } from './filePieces.js';
import { holdMomentWork, momentOfNewVideo, momentToneChoices, startMomentWorker, watchMomentControls } from './momentView.js';
import { $, drawGrey } from './pageViews.js';
import { containerOf, rawMismatch, rawRefuses } from './rawFrames.js';
import { readSettings, settingsFromAddress, showAddressProblems, showLoopRange } from './settingsForm.js';
import {
    addCheckpoints, forgetPlayback, playerReady, showFrame, step, stopPlaying, togglePlaying,
} from './streamPlayer.js';

let job = null;     // the conversion under way: its worker and what it sent
let result = null;  // the last finished stream: summary, download and player
// A worker started ahead, so a run does not wait for its code to load.
let spareWorker = null;

// ---- views ----

function clockTime(seconds) {
    const s = Math.round(seconds);
    return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

function showProgress(stream, frames, seconds) {
    const fps = seconds > 0 ? frames / seconds : 0;
    let text = `${frames}${stream.expected ? ` / ${stream.expected}` : ''} frames, ${fps.toFixed(1)} fps`;
    if (stream.expected && fps > 0 && frames < stream.expected) {
        text += `, ${clockTime((stream.expected - frames) / fps)} left`;
    }
    $('status').textContent = text;
    $('progress').value = stream.expected ? Math.min(1, frames / stream.expected) : 0;
}

// The status line and bar as they were, for a run that never started.
function statusNow() {
    return { text: $('status').textContent, progress: $('progress').getAttribute('value') };
}

function restoreStatus(before) {
    $('status').textContent = before.text;
    if (before.progress === null) {
        $('progress').removeAttribute('value');
    } else {
        $('progress').setAttribute('value', before.progress);
    }
}

function setBusy(busy) {
    holdMomentWork(busy);
    $('convert').disabled = busy;
    $('cancel').disabled = !busy;
    for (const id of ['play', 'previous', 'next', 'frame']) {
        $(id).disabled = !result;
    }
}

function clearResult() {
    stopPlaying();
    result = null;
    const link = $('download');
    if (link.href) {
        URL.revokeObjectURL(link.href);
    }
    link.removeAttribute('href');
    link.hidden = true;
    $('summary').textContent = '';
    $('rate-note').textContent = '';
    $('frame-number').textContent = '';
    $('frame').max = '0';
    $('frame').value = '0';
    $('error').textContent = '';
    setBusy(Boolean(job));
}

// ---- converting ----

function baseName(name) {
    return name.replace(/\.[^./]*$/, '') || 'stream';
}

function startWorker() {
    return new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
}

// One worker does every run: each new worker would have the browser ask
// the server whether the service worker changed. Cancel asks the worker to
// stop the job; only a crash needs a new one.
function takeWorker() {
    const taken = spareWorker || startWorker();
    spareWorker = null;
    return taken;
}
let jobsStarted = 0;

// The job is over: its worker is kept for the next run (with `stop` told to
// drop this one), or, `broken`, ended and replaced.
function endJob({ stop = false, broken = false } = {}) {
    const stream = job;
    stream.worker.onmessage = null;
    stream.worker.onerror = null;
    if (broken) {
        stream.worker.terminate();
        spareWorker = startWorker();
    } else {
        if (stop) {
            stream.worker.postMessage({ type: 'stop', job: stream.id });
        }
        spareWorker = stream.worker;
    }
    job = null;
    return stream;
}

// Before 'start' the last stream is still there and only the message shows.
function fail(message, { broken = false } = {}) {
    const stream = endJob({ broken });
    if (stream.started) {
        $('status').textContent = '';
        $('progress').value = 0;
    } else {
        restoreStatus(stream.before);
    }
    $('error').textContent = message;
    setBusy(false);
}

// The last finished stream stays, download and player, until this one
// replaces it.
function started(stream, data) {
    if (!stream.started) {
        $('error').textContent = '';
        stream.started = true;
        $('source-caption').textContent = 'The source, scaled';
    }
    Object.assign(stream, {
        image: data.image, width: data.width, height: data.height,
        expected: data.expected || 0, rate: data.rate || null, rateText: data.rateText || null, ownRate: Boolean(data.ownRate),
        decoder: data.decoder || null,
    });
    $('progress').value = 0;
}

function restarted(stream) {
    stream.records = [];
    forgetPlayback(stream);
    showProgress(stream, 0, 0);
}

async function finish(message) {
    const stream = endJob();
    clearResult();
    try {
        await playerReady;
    } catch (error) {
        $('error').textContent = `The player could not be loaded: ${error.message || error}`;
    }
    addCheckpoints(stream);
    result = stream;
    const blob = new Blob(stream.records, { type: 'application/octet-stream' });
    const link = $('download');
    link.href = URL.createObjectURL(blob);
    link.download = `${baseName(stream.name)}.ztm`;
    link.hidden = false;
    // As ztmconvert --score prints it, in the converter's own words.
    $('summary').textContent = `${stream.name} -> ${link.download}: ${message.summary}`;
    $('rate-note').textContent = stream.rateText
        ? `A player must show it at ${stream.rateText} frames per second (the ${stream.ownRate ? 'chosen' : 'video\'s'} rate).`
        : 'Raw frames carry no rate: play it at the rate of the video they came from.';
    if (stream.decoder) {
        $('rate-note').textContent += ` Its pictures were decoded by ${stream.decoder}.`;
    }
    showProgress(stream, message.frames, message.seconds);
    $('progress').value = 1;
    $('frame').max = String(stream.records.length - 1);
    // Source pictures are not kept: the player shows only the ZX81 side.
    $('source-caption').textContent = 'The last source picture, scaled';
    setBusy(false);
    showFrame(stream, stream.records.length - 1);
}

async function convert() {
    const file = $('source').files[0];
    if (showAddressProblems()) {
        return;
    }
    if (!file) {
        $('error').textContent = 'Choose a video first.';
        return;
    }
    const raw = $('raw').checked;
    const refused = raw ? await rawRefuses(playerReady) : '';
    if (refused) {
        $('error').textContent = refused;
        return;
    }
    $('convert').disabled = true;
    const container = raw ? await containerOf(file) : null;
    if (container) {
        $('error').textContent = rawMismatch(file, container);
        setBusy(false);
        return;
    }
    const stream = { id: ++jobsStarted, name: file.name, records: [], expected: 0, started: false, before: statusNow(),
        worker: takeWorker() };
    job = stream;
    $('status').textContent = 'Reading the file…';
    $('progress').removeAttribute('value');
    setBusy(true);
    stream.worker.onmessage = ({ data }) => {
        if (job !== stream || data.job !== stream.id) {
            return;
        }
        switch (data.type) {
        case 'start':
            started(stream, data);
            break;
        case 'preview':
            drawGrey($('source-view'), data.source, stream.width, stream.height);
            drawGrey($('zx81-view'), data.shown, stream.width, stream.height);
            break;
        case 'records': {
            let offset = 0;
            for (const size of data.sizes) {
                stream.records.push(data.bytes.subarray(offset, offset + size));
                offset += size;
            }
            addCheckpoints(stream);
            showProgress(stream, data.frames, data.seconds);
            break;
        }
        case 'restart':
            restarted(stream);
            break;
        case 'done':
            finish(data);
            break;
        case 'error':
            fail(data.message);
            break;
        default:
            break;
        }
    };
    stream.worker.onerror = (event) => {
        if (job === stream) {
            fail(`The converter stopped: ${event.message || 'unknown error'}`, { broken: true });
        }
    };
    const pieces = servePieces(file);
    const settings = readSettings();
    stream.worker.postMessage({ job: stream.id, file, raw, settings, pieces, toneChoices: raw ? [] : momentToneChoices(settings) },
        [pieces]);
}

function cancel() {
    if (!job) {
        return;
    }
    const stream = endJob({ stop: true });
    if (!stream.started) {
        restoreStatus(stream.before);
    }
    $('status').textContent = 'Cancelled.';
    if (stream.started) {
        $('progress').value = 0;
    }
    setBusy(false);
}

// ---- offline ----

// Once the service worker controls the page, every file comes from its
// cache: nothing more is asked of the server, which may then be gone.
async function offlineReady() {
    const container = navigator.serviceWorker;
    if (!container) {
        return;  // not a secure context: the page works while online
    }
    const controlled = new Promise((resolve) => container.addEventListener('controllerchange', resolve, { once: true }));
    const registration = await container.register(new URL('./offline.js', import.meta.url));
    if (container.controller) {
        return;
    }
    const waiting = registration.installing || registration.waiting;
    if (waiting) {
        const failed = new Promise((resolve, reject) => waiting.addEventListener('statechange', () => {
            if (waiting.state === 'redundant' && !registration.active) {
                reject(new Error('its files could not be cached'));
            }
        }));
        await Promise.race([controlled, failed]);
    } else {
        // Active already, but this load bypassed it (a hard reload).
        registration.active.postMessage('claim');
        await controlled;
    }
}

// ---- wiring ----

// The raw box follows the file's name.
function chooseFile(file) {
    $('raw').checked = /\.(raw|gray|grey)$/i.test(file.name);
    if (!$('raw').checked) {
        spareWorker?.postMessage({ type: 'prepare' });
    }
    momentOfNewVideo();
}

settingsFromAddress();
$('convert').addEventListener('click', convert);
$('cancel').addEventListener('click', cancel);
$('play').addEventListener('click', () => togglePlaying(result, () => result));
$('previous').addEventListener('click', () => step(result, -1));
$('next').addEventListener('click', () => step(result, 1));
$('frame').addEventListener('input', () => {
    stopPlaying();
    showFrame(result, Number($('frame').value));
});
$('source').addEventListener('change', () => {
    if ($('source').files[0]) {
        chooseFile($('source').files[0]);
    }
});
watchMomentControls();
const drop = $('drop');
drop.addEventListener('dragover', (event) => {
    event.preventDefault();
    drop.classList.add('over');
});
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    if (event.dataTransfer.files.length > 0) {
        $('source').files = event.dataTransfer.files;
        chooseFile(event.dataTransfer.files[0]);
    }
});
document.addEventListener('keydown', (event) => {
    if (!result || event.target.tagName === 'INPUT' || event.target.tagName === 'SELECT') {
        return;
    }
    if (event.key === 'ArrowLeft') {
        step(result, -1);
    } else if (event.key === 'ArrowRight') {
        step(result, 1);
    } else if (event.key === ' ' && event.target.tagName !== 'BUTTON') {
        event.preventDefault();
        togglePlaying(result, () => result);
    }
});
const loopsShown = showLoopRange(playerReady);
const offline = offlineReady().catch((error) => {
    $('error').textContent = `The page could not be kept for use offline (${error.message || error}); ` +
        'it works while the server is reachable.';
});
Promise.all([loopsShown, offline]).then(() => {
    // Started once the service worker serves its code, and kept.
    spareWorker = spareWorker || startWorker();
    startMomentWorker();
    document.body.dataset.ready = 'true';
});
