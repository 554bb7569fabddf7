// Converting off the page's thread. A video goes through ztmconvert's own
// conversion library compiled to WebAssembly (conversion.js), which reads the
// File a piece at a time; a raw grey file goes to the small encoder module
// as it is. Records go to the page in batches, so nothing here grows with
// the length of the video.
import { loadConverter } from './conversion.js';
import { sentence, userError, withStrings } from './moduleBridge.js';
import { fileInput } from './fileInput.js';
import { readsFrom } from './filePieces.js';
import createEncoder from './ztmencoder.mjs';

const encoderReady = createEncoder();
// The converter, with FFmpeg inside, is loaded only for videos: from the
// moment the page's user chooses the first, so that Convert need not wait.
let converterReady = null;
function converter() {
    converterReady ??= import('./ztmconverter.mjs').then((module) => loadConverter(module.default));
    return converterReady;
}

const batchMilliseconds = 100;
const previewMilliseconds = 80;

// ---- jobs, one at a time, and stopping one ----

// The page's Cancel stops a job here rather than ending the worker: a new
// worker would have the browser ask the server about the service worker.
// The job notices at its next frame; the next job waits for it.
let stopJob = -1;
let jobs = Promise.resolve();

class Stopped extends Error {}

// The next message may be the page's stop: give it a turn now and then.
const yieldChannel = new MessageChannel();
function otherMessages() {
    return new Promise((resolve) => {
        yieldChannel.port1.onmessage = resolve;
        yieldChannel.port2.postMessage(null);
    });
}

// ---- the page's side: records in batches, a preview now and then ----

function createOutput(job) {
    let size = 0;
    let image = '';
    let bytesOut = 0;
    let records = [];
    let batchBytes = 0;
    let frames = 0;
    let lastBatch = performance.now();
    let lastPreview = 0;
    let lastTurn = performance.now();
    const started = performance.now();
    const postMessage = (message, transfer) => self.postMessage({ job, ...message }, transfer);

    const seconds = () => (performance.now() - started) / 1000;
    function flush() {
        if (records.length === 0) {
            return;
        }
        const bytes = new Uint8Array(batchBytes);
        const sizes = new Uint32Array(records.length);
        let offset = 0;
        records.forEach((record, i) => {
            bytes.set(record, offset);
            offset += record.length;
            sizes[i] = record.length;
        });
        postMessage({ type: 'records', bytes, sizes, frames, seconds: seconds() }, [bytes.buffer, sizes.buffer]);
        records = [];
        batchBytes = 0;
        lastBatch = performance.now();
    }

    return {
        // Between frames: throws Stopped once the page has stopped the job.
        async checkpoint() {
            if (performance.now() - lastTurn >= 50) {
                await otherMessages();
                lastTurn = performance.now();
            }
            if (stopJob === job) {
                throw new Stopped();
            }
        },
        start(info) {
            size = info.width * info.height;
            image = info.image;
            postMessage({ type: 'start', ...info });
        },
        restart() {
            records = [];
            batchBytes = 0;
            bytesOut = 0;
            frames = 0;
            postMessage({ type: 'restart' });
        },
        // The bytes may be views of a module's memory: copied to keep.
        frame(record, source, shown) {
            records.push(record.slice());
            batchBytes += record.length;
            bytesOut += record.length;
            frames++;
            const now = performance.now();
            if (now - lastPreview >= previewMilliseconds) {
                lastPreview = now;
                const sourceCopy = source.slice(0, size);
                const shownCopy = shown.slice(0, size);
                postMessage({ type: 'preview', source: sourceCopy, shown: shownCopy }, [sourceCopy.buffer, shownCopy.buffer]);
            }
            if (now - lastBatch >= batchMilliseconds) {
                flush();
            }
        },
        // The summary after "IN -> OUT: ", a video's in ztmconvert's words;
        // raw frames have no rate, tone or fidelity, as with ztmencode.
        finish(summaryText = null) {
            flush();
            const spent = seconds();
            const summary = summaryText ? summaryText(frames, bytesOut, spent)
                : `${image}, ${frames} ${frames === 1 ? 'frame' : 'frames'}, ${bytesOut} bytes in ${spent.toFixed(2)} s`;
            postMessage({ type: 'done', frames, seconds: spent, summary });
        },
    };
}

// ---- raw grey frames, as ztmencode reads them ----

async function convertRaw(file, pieces, settings, output) {
    const encoder = await encoderReady;
    // ztmencode's settings, read by the encoder's own rules; its default
    // image is ws, as auto cannot tell from raw bytes.
    encoder._resetRunSettings();
    for (const name of encoder.UTF8ToString(encoder._runSettingNames()).split(' ')) {
        const text = settings[name] ?? '';
        if (text === '' || (name === 'image' && text === 'auto')) {
            continue;
        }
        if (withStrings(encoder, [name, text], (pointers) => encoder._setRunSetting(...pointers)) !== 0) {
            throw userError(sentence(encoder.UTF8ToString(encoder._settingProblem())));
        }
    }
    if (encoder._beginSetRun() !== 0) {
        throw userError('The encoder refused the settings.');
    }
    const image = encoder.UTF8ToString(encoder._runImageWord());
    const limit = encoder._runFrameLimit();
    const width = encoder._pictureWidth();
    const height = encoder._pictureHeight();
    const size = width * height;
    let frames = Math.floor(file.size / size);
    if (frames === 0) {
        throw userError(`“${file.name}” is smaller than one ${image} frame of raw grey pixels (${size} bytes).`);
    }
    if (limit > 0 && limit < frames) {
        frames = limit;
    }
    output.start({ image, width, height, expected: frames, rate: null, rateText: null, ownRate: false });
    const chunkFrames = 32;
    // The page reads the next chunk while this one is encoded: read here
    // and in turn, reading took a fifth of a run.
    const read = (first) => first < frames ? pieces.read(first * size, Math.min(frames, first + chunkFrames) * size) : null;
    let next = read(0);
    for (let first = 0; first < frames; first += chunkFrames) {
        const bytes = await next;
        if (!bytes) {
            throw userError(`“${file.name}” could not be read.`);
        }
        const chunk = new Uint8Array(bytes);
        next = read(first + chunkFrames);
        const count = chunk.length / size;
        for (let k = 0; k < count; k++) {
            await output.checkpoint();
            const picture = encoder._pictureBuffer();
            encoder.HEAPU8.set(chunk.subarray(k * size, (k + 1) * size), picture);
            const bytes = encoder._encodePicture();
            const record = encoder._frameRecord();
            const shown = encoder._shownPicture();
            output.frame(encoder.HEAPU8.subarray(record, record + bytes), encoder.HEAPU8.subarray(picture, picture + size),
                encoder.HEAPU8.subarray(shown, shown + size));
        }
    }
    output.finish();
}

async function runJob({ job, file, raw, settings, pieces, toneChoices }) {
    if (stopJob === job) {
        pieces?.close();
        return;
    }
    try {
        const reads = readsFrom(pieces);
        try {
            // The run's clock starts once its module is loaded.
            if (raw) {
                await encoderReady;
                await convertRaw(file, reads, settings, createOutput(job));
            } else {
                await (await converter()).convert(fileInput(file, reads), settings, createOutput(job), toneChoices);
            }
        } finally {
            reads.close();
        }
    } catch (error) {
        if (error instanceof Stopped) {
            return;
        }
        // Never a library's own text: it means nothing to the user.
        postMessage({ job, type: 'error', message: error.forUser ? error.message
            : 'The conversion stopped unexpectedly. Try again, or convert the file with ztmconvert.' });
    }
}

onmessage = ({ data }) => {
    if (data.type === 'stop') {
        stopJob = data.job;
        return;
    }
    if (data.type === 'prepare') {
        // A failure to load is the first video's to report.
        converter().catch(() => {});
        return;
    }
    jobs = jobs.then(() => runJob(data));
};
