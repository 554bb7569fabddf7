// Converting off the page's thread. A video goes through ztmconvert's own
// conversion core compiled to WebAssembly (conversion.js), which reads the
// File a piece at a time; a raw grey file goes to the small encoder module
// as it is. Records go to the page in batches, so nothing here grows with
// the length of the video.
import { loadConverter, sentence, userError } from './conversion.js';
import { fileInput } from './fileInput.js';
import createEncoder from './ztmencoder.mjs';

const encoderReady = createEncoder();
// The converter, with FFmpeg inside, is loaded only for the first video.
let converterReady = null;

const batchMilliseconds = 100;
const previewMilliseconds = 80;
const modes = { fs: 1, ws: 2 };
const dithers = { bayer8: 1, bayer4: 2, simple: 3 };

// ---- the page's side: records in batches, a preview now and then ----

function createOutput() {
    let size = 0;
    let image = '';
    let bytesOut = 0;
    let records = [];
    let batchBytes = 0;
    let frames = 0;
    let lastBatch = performance.now();
    let lastPreview = 0;
    const started = performance.now();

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

function wholeNumber(text, low, high, what) {
    if (!/^\d+$/.test(text) || Number(text) < low || Number(text) > high) {
        throw userError(sentence(`wrong number of ${what} '${text}' (${low} to ${high})`));
    }
    return Number(text);
}

async function convertRaw(file, settings) {
    const encoder = await encoderReady;
    // ztmencode's default is ws; auto cannot tell from raw bytes.
    const image = settings.image === 'fs' ? 'fs' : 'ws';
    const loops = settings.loops === '' ? encoder._defaultLoops()
        : wholeNumber(settings.loops, encoder._minLoops(), encoder._maxLoops(), 'loops');
    const limit = settings.frames === '' ? 0 : wholeNumber(settings.frames, 0, 4294967295, 'frames');
    if (!(settings.dither in dithers) && settings.dither !== '') {
        throw userError(sentence(`unknown dither mode '${settings.dither}' (bayer8, bayer4 or simple)`));
    }
    if (encoder._beginRun(modes[image], dithers[settings.dither || 'bayer8'], loops) !== 0) {
        throw userError('The encoder refused the settings.');
    }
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
    const output = createOutput();
    output.start({ image, width, height, expected: frames, rate: null, rateText: null, ownRate: false });
    const chunkFrames = 32;
    for (let first = 0; first < frames; first += chunkFrames) {
        const count = Math.min(chunkFrames, frames - first);
        const chunk = new Uint8Array(await file.slice(first * size, (first + count) * size).arrayBuffer());
        for (let k = 0; k < count; k++) {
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

onmessage = async (event) => {
    const { file, raw, settings } = event.data;
    try {
        if (raw) {
            await convertRaw(file, settings);
        } else {
            converterReady ??= import('./ztmconverter.mjs').then((module) => loadConverter(module.default));
            const converter = await converterReady;
            await converter.convert(fileInput(file), settings, createOutput());
        }
    } catch (error) {
        // Never a library's own text: it means nothing to the user.
        postMessage({ type: 'error', message: error.forUser ? error.message
            : 'The conversion stopped unexpectedly. Try again, or convert the file with ztmconvert.' });
    }
};
