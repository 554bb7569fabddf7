// Decoding and encoding off the page's thread: a video file is demuxed by
// mediabunny, decoded by WebCodecs' VideoDecoder a packet at a time, its luma
// turned into the encoder's pictures at a constant rate, and each picture
// encoded by the WebAssembly encoder; a raw grey file goes to the encoder as
// it is. Records go to the page in batches, so nothing here grows with the
// length of the video.
import { ALL_FORMATS, BlobSource, EncodedPacketSink, Input } from './mediabunny.js';
import { createPictureMaker, rotatePlane } from './picture.js';
import { createFrameRateSync } from './timing.js';
import createEncoder from './ztmencoder.mjs';

const encoderReady = createEncoder();

const modes = { fs: 1, ws: 2 };
const dithers = { bayer8: 1, bayer4: 2, simple: 3 };
// Decoded frames waiting and packets in the decoder: a few, so that memory
// stays flat however long the video is.
const maxQueuedPackets = 8;
const batchMilliseconds = 100;
const previewMilliseconds = 80;

function userError(message) {
    const error = new Error(message);
    error.forUser = true;
    return error;
}

// Hands pictures to the encoder and the results to the page.
function createOutput(encoder, image, expected) {
    const width = encoder._pictureWidth();
    const height = encoder._pictureHeight();
    const size = width * height;
    let records = [];
    let batchBytes = 0;
    let lastBatch = performance.now();
    let lastPreview = 0;
    const started = performance.now();
    postMessage({ type: 'start', image, width, height, expected });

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
        postMessage({ type: 'records', bytes, sizes, frames: encoder._nrOfFramesEncoded(),
            seconds: (performance.now() - started) / 1000 }, [bytes.buffer, sizes.buffer]);
        records = [];
        batchBytes = 0;
        lastBatch = performance.now();
    }

    return {
        size,
        width,
        height,
        framesDone: () => encoder._nrOfFramesEncoded(),
        encode(picture) {
            encoder.HEAPU8.set(picture.subarray(0, size), encoder._pictureBuffer());
            const bytes = encoder._encodePicture();
            const record = encoder.HEAPU8.slice(encoder._frameRecord(), encoder._frameRecord() + bytes);
            records.push(record);
            batchBytes += bytes;
            const now = performance.now();
            if (now - lastPreview >= previewMilliseconds) {
                lastPreview = now;
                const shown = encoder.HEAPU8.slice(encoder._shownPicture(), encoder._shownPicture() + size);
                const source = picture.slice(0, size);
                postMessage({ type: 'preview', source, shown }, [source.buffer, shown.buffer]);
            }
            if (now - lastBatch >= batchMilliseconds) {
                flush();
            }
        },
        finish() {
            flush();
            postMessage({ type: 'done', frames: encoder._nrOfFramesEncoded(),
                seconds: (performance.now() - started) / 1000 });
        },
    };
}

async function beginEncoder(image, settings) {
    const encoder = await encoderReady;
    if (encoder._beginRun(modes[image], dithers[settings.dither], settings.loops) !== 0) {
        throw userError('The encoder refused the settings.');
    }
    return encoder;
}

// ---- raw grey frames, as ztmencode reads them ----

async function convertRaw(file, settings) {
    // ztmencode's default is ws; auto cannot tell from raw bytes.
    const image = settings.image === 'fs' ? 'fs' : 'ws';
    const encoder = await beginEncoder(image, settings);
    const size = encoder._pictureWidth() * encoder._pictureHeight();
    let frames = Math.floor(file.size / size);
    if (frames === 0) {
        throw userError(`“${file.name}” is smaller than one ${image} frame of raw grey pixels (${size} bytes).`);
    }
    if (settings.frames > 0 && settings.frames < frames) {
        frames = settings.frames;
    }
    const output = createOutput(encoder, image, frames);
    postMessage({ type: 'rate', rate: null });
    const chunkFrames = 32;
    for (let first = 0; first < frames; first += chunkFrames) {
        const count = Math.min(chunkFrames, frames - first);
        const chunk = new Uint8Array(await file.slice(first * size, (first + count) * size).arrayBuffer());
        for (let k = 0; k < count; k++) {
            output.encode(chunk.subarray(k * size, (k + 1) * size));
        }
    }
    output.finish();
}

// ---- video through WebCodecs ----

// The video's frame rate as FFmpeg guesses it (its r_frame_rate): from the
// most common step between the first timestamps in presentation order, so
// that gaps and cut ends do not change it. A fraction, such as 25/1 or
// 30000/1001; null when the video tells nothing.
async function frameRateOf(track) {
    const times = [];
    const sink = new EncodedPacketSink(track);
    for await (const packet of sink.packets(undefined, undefined, { metadataOnly: true })) {
        times.push(packet.timestamp);
        if (times.length >= 240) {
            break;
        }
    }
    times.sort((a, b) => a - b);
    const steps = new Map();
    for (let i = 1; i < times.length; i++) {
        const step = Math.round((times[i] - times[i - 1]) * 1e6);
        if (step > 0) {
            steps.set(step, (steps.get(step) || 0) + 1);
        }
    }
    if (steps.size === 0) {
        return null;
    }
    const [step] = [...steps.entries()].reduce((best, entry) => (entry[1] > best[1] ? entry : best));
    const measured = 1e6 / step;
    const whole = Math.round(measured);
    if (Math.abs(measured - whole) < 0.002 * whole) {
        return { num: whole, den: 1 };
    }
    const ntsc = Math.round(measured * 1.001);
    if (Math.abs(measured - ntsc / 1.001) < 0.002 * ntsc) {
        return { num: ntsc * 1000, den: 1001 };
    }
    return { num: Math.round(measured * 1000), den: 1000 };
}

// The grey plane of a decoded frame: the luma plane of YUV formats, or
// luma worked out from RGB where the browser hands out RGB.
async function lumaOf(frame) {
    const buffer = new Uint8Array(frame.allocationSize());
    const layout = await frame.copyTo(buffer);
    const width = frame.visibleRect.width;
    const height = frame.visibleRect.height;
    const format = frame.format;
    if (format && /^(I4[24][024]|NV12)/.test(format) && !/P1[02]/.test(format)) {
        return { plane: buffer.subarray(layout[0].offset), stride: layout[0].stride, width, height };
    }
    if (format === 'RGBA' || format === 'RGBX' || format === 'BGRA' || format === 'BGRX') {
        const red = format.startsWith('RGB') ? 0 : 2;
        const blue = 2 - red;
        const plane = new Uint8Array(width * height);
        for (let y = 0; y < height; y++) {
            let p = layout[0].offset + y * layout[0].stride;
            for (let x = 0; x < width; x++, p += 4) {
                // Video levels, so the same level expansion follows.
                plane[y * width + x] = 16 + (219 * (0.299 * buffer[p + red] + 0.587 * buffer[p + 1] + 0.114 * buffer[p + blue])) / 255;
            }
        }
        return { plane, stride: width, width, height };
    }
    throw userError(`The browser decodes this video into ${format || 'an unknown'} pixels, which the page cannot read; convert it with ztmconvert.`);
}

async function openVideo(file) {
    const input = new Input({ formats: ALL_FORMATS, source: new BlobSource(file) });
    let format;
    try {
        format = await input.getFormat();
    } catch {
        throw userError(`“${file.name}” is not a video file the page can read (MP4, MOV, WebM or Matroska). ` +
            'Choose a video, or tick “raw grey frames” for a raw file.');
    }
    let track;
    try {
        track = await input.getPrimaryVideoTrack();
    } catch (error) {
        throw userError(`“${file.name}” looks damaged or cut short: its ${format.name} structure cannot be read (${error.message}).`);
    }
    if (!track) {
        throw userError(`“${file.name}” has no video track (audio only?). Choose a file with a picture.`);
    }
    return { input, track };
}

async function convertVideo(file, settings) {
    const { input, track } = await openVideo(file);
    let config;
    try {
        config = await track.getDecoderConfig();
    } catch (error) {
        throw userError(`“${file.name}” looks damaged or cut short: its video track cannot be read (${error.message}).`);
    }
    const codecName = track.codec || 'unknown';
    const supported = config && (await VideoDecoder.isConfigSupported(config).catch(() => ({ supported: false }))).supported;
    if (!supported) {
        throw userError(`This browser cannot decode the video's codec (${codecName}). ` +
            'Convert the file with ztmconvert instead, which decodes it with FFmpeg.');
    }

    // Clockwise, as ztmconvert turns it; the display size is after the turn.
    const rotation = track.rotation || 0;
    const shownWidth = track.displayWidth;
    const shownHeight = track.displayHeight;
    // ztmconvert's automatic choice: ws for pictures at least 1.55 wide.
    const image = settings.image === 'auto' ? (shownWidth / shownHeight >= 1.55 ? 'ws' : 'fs') : settings.image;

    // What ztmconvert falls back to when the source tells no rate.
    const sourceRate = (await frameRateOf(track)) || { num: 25, den: 1 };
    const rate = settings.rate || sourceRate;
    const rateValue = rate.num / rate.den;
    // Time 0 of the output is the file's start (the earliest of its
    // tracks), or where From points.
    const tracks = await input.getTracks();
    const origin = (await input.getFirstTimestamp()) + (settings.from || 0);
    const until = settings.duration > 0 ? origin + settings.duration : Infinity;
    let duration = null;
    try {
        duration = await track.getDurationFromMetadata();
    } catch {
        duration = null;
    }
    let expected = 0;
    if (duration !== null && duration > 0) {
        expected = Math.round(Math.max(0, Math.min(duration, until) - origin) * rateValue);
    }
    if (settings.frames > 0 && (expected === 0 || settings.frames < expected)) {
        expected = settings.frames;
    }

    const encoder = await beginEncoder(image, settings);
    const output = createOutput(encoder, image, expected);
    postMessage({ type: 'rate', rate, codec: codecName, chosen: settings.image === 'auto' });

    const sync = createFrameRateSync({
        outputRate: rate,
        pictureRate: sourceRate,
        atMostOneFrame: true,
        startAtFirstPicture: tracks.length === 1,
    });
    let maker = null;
    let previous = null;  // the picture placed last
    let done = false;

    function emit(picture, copies) {
        for (let k = 0; k < copies && !done; k++) {
            output.encode(picture);
            if (settings.frames > 0 && output.framesDone() >= settings.frames) {
                done = true;
            }
        }
    }

    async function take(frame) {
        const start = frame.timestamp / 1e6;
        try {
            if (done || start < origin - 1e-6 || start >= until) {
                return;
            }
            const luma = await lumaOf(frame);
            const upright = rotatePlane(luma.plane, luma.width, luma.height, luma.stride, rotation);
            if (!maker) {
                maker = createPictureMaker({
                    width: upright.width, height: upright.height,
                    displayWidth: shownWidth, displayHeight: shownHeight,
                    outWidth: output.width, outHeight: output.height, fit: settings.fit,
                    brightness: settings.brightness, contrast: settings.contrast, gamma: settings.gamma,
                });
            }
            const picture = maker.make(upright.plane, upright.stride, new Uint8Array(output.size));
            const copies = sync.place(start - origin);
            // Before any picture was shown, repeats of "the one before" are
            // repeats of this one.
            emit(previous || picture, copies.previous);
            emit(picture, copies.current);
            previous = picture;
        } finally {
            frame.close();
        }
    }

    const decoded = [];
    let decoderError = null;
    let wake = null;
    const wakeUp = () => {
        if (wake) {
            const resolve = wake;
            wake = null;
            resolve();
        }
    };
    const decoder = new VideoDecoder({
        output: (frame) => {
            decoded.push(frame);
            wakeUp();
        },
        error: (error) => {
            decoderError = error;
            wakeUp();
        },
    });
    decoder.addEventListener('dequeue', wakeUp);
    decoder.configure(config);

    const damaged = (error) => userError(`“${file.name}” looks damaged or cut short: ${error.message}`);
    async function drain() {
        while (decoded.length > 0) {
            await take(decoded.shift());
        }
        if (decoderError) {
            throw damaged(decoderError);
        }
    }

    const sink = new EncodedPacketSink(track);
    let packets = 0;
    let packetsEnd = origin;
    let stoppedEarly = false;
    try {
        // From a key packet at or before time 0 when From is given, as
        // ztmconvert seeks; pictures before time 0 are dropped in take().
        const startPacket = settings.from > 0 ? await sink.getKeyPacket(origin) : null;
        for await (const packet of sink.packets(startPacket || undefined)) {
            // Reordered pictures before the end may follow a later one in
            // decoding order, but none follows the next key picture.
            if (done || (packet.type === 'key' && packet.timestamp >= until)) {
                stoppedEarly = true;
                break;
            }
            decoder.decode(packet.toEncodedVideoChunk());
            packets++;
            packetsEnd = Math.max(packetsEnd, packet.timestamp + packet.duration);
            await drain();
            while (decoder.decodeQueueSize > maxQueuedPackets && !decoderError) {
                await new Promise((resolve) => {
                    wake = resolve;
                });
                await drain();
            }
        }
        if (!done && decoder.state === 'configured') {
            await decoder.flush();
        }
        await drain();
    } catch (error) {
        decoded.forEach((frame) => frame.close());
        throw error.forUser ? error : damaged(error);
    } finally {
        if (decoder.state !== 'closed') {
            decoder.close();
        }
    }
    // A file cut short still has its whole index; its pictures stop early.
    if (!stoppedEarly && !done && duration !== null &&
        packetsEnd < Math.min(duration, until) - Math.max((2 * sourceRate.den) / sourceRate.num, 0.1)) {
        throw userError(`“${file.name}” looks damaged or cut short: its pictures stop at ${packetsEnd.toFixed(2)} s ` +
            `of ${duration.toFixed(2)} s.`);
    }
    if (previous && !done) {
        emit(previous, sync.copiesAtEnd());
    }
    if (output.framesDone() === 0) {
        throw packets === 0
            ? userError(`“${file.name}” has a video track without pictures, or looks damaged or cut short.`)
            : userError('No frames in the chosen part of the video.');
    }
    output.finish();
}

onmessage = async (event) => {
    const { file, raw, settings } = event.data;
    try {
        if (raw) {
            await convertRaw(file, settings);
        } else {
            await convertVideo(file, settings);
        }
    } catch (error) {
        postMessage({ type: 'error', message: error.forUser ? error.message : `Conversion failed: ${error.message || error}` });
    }
};
