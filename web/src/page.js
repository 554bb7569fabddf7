// The page: settings (also from the address, ?loops=10&gamma=0.8), the
// worker that converts, the live view, the player and the download.
import createEncoder from './ztmencoder.mjs';

const $ = (id) => document.getElementById(id);
const settingIds = ['image', 'dither', 'tone', 'fit', 'rate', 'from', 'duration', 'frames', 'loops', 'brightness', 'contrast',
    'gamma'];
const modes = { fs: 1, ws: 2 };
// The player keeps the reader's state before every 256th frame, so showing
// any frame plays at most 256 records.
const checkpointEvery = 256;

let job = null;     // the conversion under way: its worker and what it sent
let result = null;  // the last finished stream: summary, download and player
// A worker started ahead, so a run does not wait for its code to load.
let spareWorker = null;
let playerTimer = null;
let player = null;  // the encoder module that plays streams back, once loaded
let playerOwner = null;  // the stream whose state the player holds
let stateBuffer = 0;  // where player states pass in and out of its memory
// Records played back, so that a test sees how far a jump went.
window.ztmPlayedRecords = 0;

const playerReady = createEncoder().then((loaded) => {
    player = loaded;
    stateBuffer = loaded._malloc(loaded._playerStateSize());
    return loaded;
});
// The range and default of loops are the encoder's own.
const loopRangeReady = playerReady.then(
    (loaded) => ({ low: loaded._minLoops(), high: loaded._maxLoops(), fallback: loaded._defaultLoops() }),
    (error) => {
        throw new Error(`The encoder could not be loaded: ${error.message || error}`);
    });

// ---- settings ----

// What is wrong in the address, by setting: named at load, and converting
// is refused until the setting is changed on the page (an unknown name,
// until the address is mended), never quietly replaced by a default.
const addressProblems = new Map();

function settingsFromAddress() {
    const seen = new Set();
    for (const [key, value] of new URLSearchParams(location.search)) {
        // The first of a setting given twice, as ztmconvert takes it.
        if (seen.has(key)) {
            continue;
        }
        seen.add(key);
        if (key === 'raw') {
            if (value === '1' || value === '0') {
                $('raw').checked = value === '1';
            } else {
                addressProblems.set(key, `The address has raw=${value}: raw is 1 or 0.`);
            }
        } else if (!settingIds.includes(key)) {
            addressProblems.set(key,
                `The address has “${key}”, which is not a setting (${[...settingIds, 'raw'].join(', ')}).`);
        } else if ($(key).tagName === 'SELECT' && ![...$(key).options].some((o) => o.value === value)) {
            // An empty word is the setting not given.
            const words = [...$(key).options].map((o) => o.value).filter((word) => word !== '').join(', ');
            addressProblems.set(key, `The address has ${key}=${value}: ${key} is one of ${words}.`);
        } else {
            $(key).value = value;
        }
    }
    showAddressProblems();
}

function showAddressProblems() {
    $('error').textContent = [...addressProblems.values()].join(' ');
    return addressProblems.size > 0;
}

// The text of each box: the worker checks it by ztmconvert's rules.
function readSettings() {
    return Object.fromEntries(settingIds.map((id) => [id, $(id).value.trim()]));
}

// ---- what a file is ----

function bytesOf(mark) {
    return typeof mark === 'string' ? [...mark].map((c) => c.charCodeAt(0)) : mark;
}

// Containers by their first bytes: [offset, bytes] that must all be there.
const containers = [
    { name: 'MP4/MOV', marks: [[4, 'ftyp']] },
    { name: 'Matroska/WebM', marks: [[0, [0x1a, 0x45, 0xdf, 0xa3]]] },
    { name: 'AVI', marks: [[0, 'RIFF'], [8, 'AVI ']] },
    // Sync bytes a packet apart; a packet's adaptation field control is
    // never 0, which a flat grey picture of level 0x47 would give.
    { name: 'MPEG-TS', marks: [[0, [0x47]], [188, [0x47]]], also: (b) => (b[3] & 0x30) !== 0 },
    { name: 'MPEG-PS', marks: [[0, [0x00, 0x00, 0x01, 0xba]]] },
    { name: 'Ogg', marks: [[0, 'OggS']] },
    { name: 'FLV', marks: [[0, [0x46, 0x4c, 0x56, 0x01]]] },
    { name: 'GIF', marks: [[0, 'GIF8']] },
    { name: 'PNG/APNG', marks: [[0, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]]] },
    { name: 'WebP', marks: [[0, 'RIFF'], [8, 'WEBP']] },
    { name: 'ASF/WMV', marks: [[0, [0x30, 0x26, 0xb2, 0x75, 0x8e, 0x66, 0xcf, 0x11]]] },
    { name: 'MXF', marks: [[0, [0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01]]] },
    { name: 'NUT', marks: [[0, 'nut/multimedia container']] },
    { name: 'Y4M', marks: [[0, 'YUV4MPEG2 ']] },
];

async function containerOf(file) {
    const head = new Uint8Array(await file.slice(0, 192).arrayBuffer());
    const found = containers.find((c) => c.marks.every(([at, mark]) => bytesOf(mark).every((b, i) => head[at + i] === b))
        && (!c.also || c.also(head)));
    return found ? found.name : null;
}

// ---- views ----

function drawGrey(canvas, pixels, width, height) {
    if (canvas.width !== width || canvas.height !== height) {
        canvas.width = width;
        canvas.height = height;
    }
    const context = canvas.getContext('2d');
    const image = context.createImageData(width, height);
    for (let i = 0, p = 0; i < pixels.length; i++, p += 4) {
        image.data[p] = image.data[p + 1] = image.data[p + 2] = pixels[i];
        image.data[p + 3] = 255;
    }
    context.putImageData(image, 0, 0);
}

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

// ---- the player ----

function playRecord(records, frame) {
    const record = records[frame];
    player.HEAPU8.set(record, player._recordBuffer(record.length));
    player._playRecord(frame);
    window.ztmPlayedRecords++;
}

function saveState() {
    player._savePlayerState(stateBuffer);
    return player.HEAPU8.slice(stateBuffer, stateBuffer + player._playerStateSize());
}

function restoreState(state) {
    player.HEAPU8.set(state, stateBuffer);
    player._restorePlayerState(stateBuffer);
}

// One player for the stream being converted and the last finished one,
// which stays playable meanwhile: each keeps its state while the other plays.
function usePlayer(stream) {
    if (playerOwner === stream) {
        return;
    }
    if (playerOwner && playerOwner.playedUpTo !== undefined) {
        playerOwner.parked = saveState();
    }
    player._beginPlayback(modes[stream.image]);
    if (stream.parked) {
        restoreState(stream.parked);
    }
    playerOwner = stream;
}

// Plays the records that came since the last call, saving the state before
// every 256th: done while converting, so a finished stream has them all.
function addCheckpoints(stream) {
    if (!player) {
        return;
    }
    usePlayer(stream);
    if (stream.playedUpTo === undefined) {
        stream.playedUpTo = -1;
        stream.checkpoints = [];
    }
    while (stream.playedUpTo + 1 < stream.records.length) {
        const frame = stream.playedUpTo + 1;
        if (frame % checkpointEvery === 0) {
            stream.checkpoints.push(saveState());
        }
        playRecord(stream.records, frame);
        stream.playedUpTo = frame;
    }
}

// On from where the player is when that is close enough, else from the
// checkpoint at or before the frame.
function showFrame(frame) {
    const stream = result;
    if (!stream || !player || frame < 0 || frame >= stream.records.length) {
        return;
    }
    usePlayer(stream);
    const first = frame - (frame % checkpointEvery);
    if (stream.playedUpTo > frame || stream.playedUpTo < first - 1) {
        restoreState(stream.checkpoints[first / checkpointEvery]);
        stream.playedUpTo = first - 1;
    }
    while (stream.playedUpTo < frame) {
        playRecord(stream.records, ++stream.playedUpTo);
    }
    const picture = player._shownPicture();
    drawGrey($('zx81-view'), player.HEAPU8.subarray(picture, picture + stream.width * stream.height), stream.width, stream.height);
    $('frame').value = String(frame);
    $('frame-number').textContent = `frame ${frame + 1} / ${stream.records.length}`;
}

function stopPlaying() {
    if (playerTimer) {
        clearInterval(playerTimer);
        playerTimer = null;
        $('play').textContent = 'Play';
    }
}

function togglePlaying() {
    if (playerTimer) {
        stopPlaying();
        return;
    }
    const stream = result;
    let frame = Number($('frame').value);
    if (frame >= stream.records.length - 1) {
        frame = -1;
    }
    $('play').textContent = 'Pause';
    playerTimer = setInterval(() => {
        frame++;
        if (frame >= stream.records.length || result !== stream) {
            stopPlaying();
            return;
        }
        showFrame(frame);
    }, stream.rate ? (1000 * stream.rate.den) / stream.rate.num : 40);
}

function step(by) {
    stopPlaying();
    showFrame(Math.max(0, Math.min(result.records.length - 1, Number($('frame').value) + by)));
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
    stream.playedUpTo = undefined;
    stream.parked = undefined;
    if (playerOwner === stream) {
        playerOwner = null;
    }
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
    showFrame(stream.records.length - 1);
}

function rawMismatch(file, container) {
    return `“${file.name}” is not raw grey frames but a video (${container}): untick “raw grey frames” to convert it.`;
}

// Raw grey frames go to the encoder as they are, as with ztmencode, whose
// options are the picture, the dither, the loops and the frame count.
const forRawFrames = ['image', 'dither', 'loops', 'frames'];

function atDefault(id) {
    const element = $(id);
    const fallback = element.tagName === 'SELECT'
        ? ([...element.options].find((option) => option.defaultSelected) ?? element.options[0]).value
        : element.defaultValue;
    const value = element.value.trim();
    return value === fallback || (value !== '' && fallback !== '' && Number(value) === Number(fallback));
}

function rawRefuses() {
    const changed = settingIds.filter((id) => !forRawFrames.includes(id) && !atDefault(id));
    if (changed.length === 0) {
        return '';
    }
    const names = changed.length === 1 ? changed[0] : `${changed.slice(0, -1).join(', ')} and ${changed.at(-1)}`;
    return `Raw grey frames go to the encoder as they are: ${names} cannot apply to them. ` +
        `Set ${changed.length === 1 ? 'it' : 'them'} back, or untick “raw grey frames” for a video.`;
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
    const refused = raw ? rawRefuses() : '';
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
    stream.worker.postMessage({ job: stream.id, file, raw, settings: readSettings() });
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

// ---- the picture at a moment, before converting ----

// Its own worker and converter module; one run at a time, and a change
// during a run asks for one more once it ends.
let momentWorker = null;

function startMomentWorker() {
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
    $('moment-time').max = '0';
    $('moment-time').value = '0';
    moment.video++;
    showMomentTime();
    scheduleMoment();
}

settingsFromAddress();
$('convert').addEventListener('click', convert);
$('cancel').addEventListener('click', cancel);
$('play').addEventListener('click', togglePlaying);
$('previous').addEventListener('click', () => step(-1));
$('next').addEventListener('click', () => step(1));
$('frame').addEventListener('input', () => {
    stopPlaying();
    showFrame(Number($('frame').value));
});
$('source').addEventListener('change', () => {
    if ($('source').files[0]) {
        chooseFile($('source').files[0]);
    }
});
$('moment-time').addEventListener('input', () => {
    showMomentTime();
    scheduleMoment();
});
for (const id of settingIds.filter((id) => !notForMoments.includes(id))) {
    $(id).addEventListener('input', redrawMoment);
}
$('raw').addEventListener('change', scheduleMoment);
for (const id of [...settingIds, 'raw']) {
    $(id).addEventListener('change', () => addressProblems.delete(id));
}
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
        step(-1);
    } else if (event.key === 'ArrowRight') {
        step(1);
    } else if (event.key === ' ' && event.target.tagName !== 'BUTTON') {
        event.preventDefault();
        togglePlaying();
    }
});
// The loops field takes the encoder's range and default once it is loaded.
const loopsShown = loopRangeReady.then((loopRange) => {
    const loops = $('loops');
    loops.title = `Refinement loops per frame, ${loopRange.low} to ${loopRange.high}`;
    loops.defaultValue = String(loopRange.fallback);
}, () => {});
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
