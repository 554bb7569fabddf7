// The page: settings (also from the address, ?image=fs&dither=bayer4), the
// worker that converts, the live view, the player and the download.
import { parseRate, parseTime, rateText } from './timing.js';
import createEncoder from './ztmencoder.mjs';

const $ = (id) => document.getElementById(id);
const settingIds = ['image', 'dither', 'fit', 'rate', 'from', 'duration', 'frames', 'loops', 'brightness', 'contrast', 'gamma'];
const modes = { fs: 1, ws: 2 };

let worker = null;
// A worker started ahead, so a run does not wait for its code to load.
let spareWorker = null;
let run = null;  // the conversion under way or last finished
let playerTimer = null;
const playerReady = createEncoder();
// The range and default of loops are the encoder's own.
const loopRangeReady = playerReady.then(
    (player) => ({ low: player._minLoops(), high: player._maxLoops(), fallback: player._defaultLoops() }),
    (error) => {
        throw new Error(`The encoder could not be loaded: ${error.message || error}`);
    });

// ---- settings ----

function settingsFromAddress() {
    const params = new URLSearchParams(location.search);
    for (const id of settingIds) {
        if (!params.has(id)) {
            continue;
        }
        const element = $(id);
        const value = params.get(id);
        if (element.tagName === 'SELECT' && ![...element.options].some((o) => o.value === value)) {
            continue;
        }
        element.value = value;
    }
    if (params.get('raw') === '1') {
        $('raw').checked = true;
    }
}

function numberSetting(id, low, high, fallback) {
    const text = $(id).value.trim();
    if (text === '') {
        return fallback;
    }
    const value = Number(text);
    if (!Number.isFinite(value) || value < low || value > high) {
        throw new Error(`${id[0].toUpperCase() + id.slice(1)} must be between ${low} and ${high}.`);
    }
    return value;
}

function readSettings(loopRange) {
    const settings = {
        image: $('image').value,
        dither: $('dither').value,
        fit: $('fit').value,
        raw: $('raw').checked,
        loops: numberSetting('loops', loopRange.low, loopRange.high, loopRange.fallback),
        frames: numberSetting('frames', 0, 4294967295, 0),
        brightness: numberSetting('brightness', -1, 1, 0),
        contrast: numberSetting('contrast', -1000, 1000, 1),
        gamma: numberSetting('gamma', 0.1, 10, 1),
        rate: null,
        from: 0,
        duration: 0,
    };
    if (!Number.isInteger(settings.loops) || !Number.isInteger(settings.frames)) {
        throw new Error('Loops and frames are whole numbers.');
    }
    if ($('rate').value.trim() !== '') {
        settings.rate = parseRate($('rate').value);
        if (settings.rate === null) {
            throw new Error('Rate is a number of frames per second, such as 25, 12.5 or 30000/1001.');
        }
    }
    for (const id of ['from', 'duration']) {
        if ($(id).value.trim() !== '') {
            settings[id] = parseTime($(id).value);
            if (settings[id] === null) {
                throw new Error(`${id === 'from' ? 'From' : 'Duration'} is a time in seconds or [hh:]mm:ss[.fff].`);
            }
        }
    }
    return settings;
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

function showProgress(frames, seconds) {
    const fps = seconds > 0 ? frames / seconds : 0;
    let text = `${frames}${run.expected ? ` / ${run.expected}` : ''} frames, ${fps.toFixed(1)} fps`;
    if (run.expected && fps > 0 && frames < run.expected) {
        text += `, ${clockTime((run.expected - frames) / fps)} left`;
    }
    $('status').textContent = text;
    $('progress').value = run.expected ? Math.min(1, frames / run.expected) : 0;
}

function setBusy(busy) {
    $('convert').disabled = busy;
    $('cancel').disabled = !busy;
    for (const id of ['play', 'previous', 'next', 'frame']) {
        $(id).disabled = busy || !run || !run.finished;
    }
}

function clearResult() {
    stopPlaying();
    const link = $('download');
    if (link.href) {
        URL.revokeObjectURL(link.href);
    }
    link.removeAttribute('href');
    link.hidden = true;
    $('summary').textContent = '';
    $('rate-note').textContent = '';
    $('frame-number').textContent = '';
    $('error').textContent = '';
}

// ---- the player: records read back in order from frame 0 ----

async function showFrame(frame) {
    if (!run || !run.finished) {
        return;
    }
    const player = await playerReady;
    if (run.playedUpTo === undefined || frame <= run.playedUpTo) {
        player._beginPlayback(modes[run.image]);
        run.playedUpTo = -1;
    }
    while (run.playedUpTo < frame) {
        const k = ++run.playedUpTo;
        const record = run.records[k];
        player.HEAPU8.set(record, player._recordBuffer(record.length));
        player._playRecord(k);
    }
    const size = run.width * run.height;
    drawGrey($('zx81-view'), player.HEAPU8.subarray(player._shownPicture(), player._shownPicture() + size), run.width, run.height);
    $('frame').value = String(frame);
    $('frame-number').textContent = `frame ${frame + 1} / ${run.records.length}`;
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
    let frame = Number($('frame').value);
    if (frame >= run.records.length - 1) {
        frame = -1;
    }
    $('play').textContent = 'Pause';
    playerTimer = setInterval(() => {
        frame++;
        if (frame >= run.records.length) {
            stopPlaying();
            return;
        }
        showFrame(frame);
    }, run.rate ? (1000 * run.rate.den) / run.rate.num : 40);
}

function step(by) {
    stopPlaying();
    const frame = Math.max(0, Math.min(run.records.length - 1, Number($('frame').value) + by));
    showFrame(frame);
}

// ---- converting ----

function baseName(name) {
    return name.replace(/\.[^./]*$/, '') || 'stream';
}

function startWorker() {
    return new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
}

function takeWorker() {
    const taken = spareWorker || startWorker();
    spareWorker = startWorker();
    return taken;
}

function stopWorker() {
    if (worker) {
        worker.terminate();
        worker = null;
    }
}

function fail(message) {
    stopWorker();
    if (run) {
        run.records = [];
    }
    run = null;
    $('error').textContent = message;
    $('status').textContent = '';
    $('progress').value = 0;
    setBusy(false);
}

function finish(message) {
    stopWorker();
    run.finished = true;
    const blob = new Blob(run.records, { type: 'application/octet-stream' });
    const link = $('download');
    link.href = URL.createObjectURL(blob);
    link.download = `${baseName(run.name)}.ztm`;
    link.hidden = false;
    const outName = link.download;
    // As ztmconvert prints it.
    $('summary').textContent = `${run.name} -> ${outName}: ${run.image}${run.chosen ? ' (auto)' : ''}, ` +
        `${message.frames} frames${run.rate ? ` at ${rateText(run.rate)} fps` : ''}, ` +
        `${blob.size} bytes in ${message.seconds.toFixed(2)} s`;
    $('rate-note').textContent = run.rate
        ? `A player must show it at ${rateText(run.rate)} frames per second (the ${run.ownRate ? 'chosen' : 'video\'s'} rate).`
        : 'Raw frames carry no rate: play it at the rate of the video they came from.';
    showProgress(message.frames, message.seconds);
    $('progress').value = 1;
    $('frame').max = String(run.records.length - 1);
    // Source pictures are not kept: the player shows only the ZX81 side.
    $('source-caption').textContent = 'The last picture the encoder saw';
    setBusy(false);
    showFrame(run.records.length - 1);
}

async function convert() {
    const file = $('source').files[0];
    clearResult();
    if (!file) {
        $('error').textContent = 'Choose a video first.';
        return;
    }
    let settings;
    try {
        settings = readSettings(await loopRangeReady);
    } catch (error) {
        $('error').textContent = error.message;
        return;
    }
    stopWorker();
    run = { name: file.name, records: [], expected: 0, finished: false, ownRate: settings.rate !== null };
    $('status').textContent = 'Reading the file…';
    $('source-caption').textContent = 'What the encoder sees';
    $('progress').removeAttribute('value');
    setBusy(true);
    worker = takeWorker();
    worker.onmessage = ({ data }) => {
        switch (data.type) {
        case 'start':
            Object.assign(run, { image: data.image, width: data.width, height: data.height, expected: data.expected });
            $('progress').value = 0;
            break;
        case 'rate':
            run.rate = data.rate;
            run.chosen = Boolean(data.chosen);
            break;
        case 'preview':
            drawGrey($('source-view'), data.source, run.width, run.height);
            drawGrey($('zx81-view'), data.shown, run.width, run.height);
            break;
        case 'records': {
            let offset = 0;
            for (const size of data.sizes) {
                run.records.push(data.bytes.subarray(offset, offset + size));
                offset += size;
            }
            showProgress(data.frames, data.seconds);
            break;
        }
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
    worker.onerror = (event) => fail(`The converter stopped: ${event.message || 'unknown error'}`);
    worker.postMessage({ file, settings });
}

function cancel() {
    stopWorker();
    if (run && !run.finished) {
        run = null;
        $('status').textContent = 'Cancelled.';
        $('progress').value = 0;
    }
    setBusy(false);
}

// ---- wiring ----

function chooseFile(file) {
    if (/\.(raw|gray|grey)$/i.test(file.name)) {
        $('raw').checked = true;
    }
}

settingsFromAddress();
spareWorker = startWorker();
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
    if (!run || !run.finished || event.target.tagName === 'INPUT' || event.target.tagName === 'SELECT') {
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
loopRangeReady.then((loopRange) => {
    const loops = $('loops');
    loops.min = String(loopRange.low);
    loops.max = String(loopRange.high);
    loops.defaultValue = String(loopRange.fallback);
}, () => {}).then(() => {
    document.body.dataset.ready = 'true';
});
