// ztmconvert's conversion core in WebAssembly (ztmconverter.mjs), driven
// for one video at a time: the settings checked by its own rules, the
// pictures decoded by the browser's WebCodecs where it has the codec (else
// by FFmpeg's decoders in the module), each frame's record handed out. The
// page's worker and the node tests drive it alike.

export function userError(message) {
    const error = new Error(message);
    error.forUser = true;
    return error;
}

export function sentence(text) {
    return `${text[0].toUpperCase()}${text.slice(1)}${/[.)]$/.test(text) ? '' : '.'}`;
}

// The module's codes by name ({ picture: 1, end: 0, ... }), read once.
const codeTables = new WeakMap();
function codes(api) {
    if (!codeTables.has(api)) {
        codeTables.set(api, Object.fromEntries(api.UTF8ToString(api._codeNames()).split(' ')
            .map((entry) => entry.split('=')).map(([name, code]) => [name, Number(code)])));
    }
    return codeTables.get(api);
}

function rateText(rate) {
    return (rate.num / rate.den).toFixed(2).replace(/\.?0+$/, '');
}

const settingNames = ['image', 'fit', 'rate', 'from', 'duration', 'frames', 'dither', 'loops', 'tone', 'brightness', 'contrast',
    'gamma'];

// A setting left empty is not given, as an option left out: the automatic
// tone then chooses the dither.
function applySettings(api, settings) {
    api._resetSettings();
    api._measureFidelity(1);
    for (const name of settingNames) {
        const text = settings[name] ?? '';
        if (text === '') {
            continue;
        }
        const named = withStrings(api, [name, text], (pointers) => api._setSetting(...pointers));
        if (named !== 0) {
            throw userError(sentence(api.UTF8ToString(api._errorMessage())));
        }
    }
}

// Calls `call` with the texts put in the module's memory. A NUL would end
// a text early there ('25\0junk' read as 25): it goes in as a character
// the rules refuse.
export function withStrings(api, texts, call) {
    const pointers = texts.map((given) => {
        const text = given.replaceAll('\0', '\uFFFD');
        const size = api.lengthBytesUTF8(text) + 1;
        const pointer = api._malloc(size);
        api.stringToUTF8(text, pointer, size);
        return pointer;
    });
    try {
        return call(pointers);
    } finally {
        pointers.forEach((pointer) => api._free(pointer));
    }
}

// The browser's decoder for the open video, when it has the codec.
async function browserDecoderConfig(api) {
    const codec = api.UTF8ToString(api._browserCodec());
    if (codec === '' || typeof VideoDecoder === 'undefined') {
        return null;
    }
    const config = { codec, codedWidth: api._videoWidth(), codedHeight: api._videoHeight(), hardwareAcceleration: 'prefer-software' };
    const descriptionSize = api._codecDescriptionSize();
    if (descriptionSize > 0) {
        const at = api._codecDescription();
        config.description = api.HEAPU8.slice(at, at + descriptionSize);
    }
    const support = await VideoDecoder.isConfigSupported(config).catch(() => ({ supported: false }));
    return support.supported ? config : null;
}

// A worker of the conversion's (decoderWorker.js, encoderWorker.js), made
// with the converter, so that it has started by the first video, and kept.
// Each run gets the worker's messages of its own alone: those of a run left
// behind (after a restart) are dropped, their pictures closed.
function workerThread(url) {
    const worker = new Worker(url, { type: 'module' });
    let runs = 0;
    return {
        begin(listener) {
            const run = ++runs;
            worker.onmessage = ({ data }) => {
                if (data.run === run) {
                    listener(data);
                } else {
                    data.frame?.close();
                }
            };
            return { run, post: (message, transfer) => worker.postMessage({ ...message, run }, transfer ?? []) };
        },
    };
}

// Waits for a listener's news: wait() resolves at the next wakeUp().
function wakeable() {
    let wake = null;
    return {
        wait: () => new Promise((resolve) => {
            wake = resolve;
        }),
        wakeUp() {
            if (wake) {
                const resolve = wake;
                wake = null;
                resolve();
            }
        },
    };
}

// The pictures the converter has made, encoded in order on the encoder's
// own thread (encoderWorker.js), while the converter makes the next ones;
// begun with the first picture, when the run's image, dither and loops are
// settled. What the player shows for each goes back to the converter to be
// measured, and the encoded frames go to `output` in order, each with its
// picture as scaled; at most `ahead` are out.
function createEncoderThread(api, thread, output) {
    const ahead = 4;
    const settings = { image: api._chosenImage(), dither: api._chosenDither(), loops: api._chosenLoops() };
    const size = api._pictureWidth() * api._pictureHeight();
    const shownAt = api._malloc(size);
    const done = [];
    const scaled = [];
    const news = wakeable();
    let failure = null;
    let out = 0;
    const encoder = thread.begin((message) => {
        if (message.type === 'encoded') {
            done.push(message);
        } else {
            failure = failure || new Error(message.message);
        }
        news.wakeUp();
    });
    encoder.post({ type: 'begin', ...settings });

    function handOut() {
        if (failure) {
            throw failure;
        }
        for (const frame of done.splice(0)) {
            out--;
            api.HEAPU8.set(frame.shown, shownAt);
            api._scoreShown(shownAt);
            output.frame(frame.record, scaled.shift(), frame.shown);
        }
    }
    async function waitUntilOut(most) {
        handOut();
        while (out > most) {
            await news.wait();
            handOut();
        }
    }
    return {
        // The picture as the encoder gets it and as scaled.
        async encode(picture, scaledPicture) {
            encoder.post({ type: 'picture', picture }, [picture.buffer]);
            scaled.push(scaledPicture);
            out++;
            await waitUntilOut(ahead - 1);
        },
        finish: () => waitUntilOut(0),
        close: () => api._free(shownAt),
    };
}

// WebCodecs behind the converter: packets it hands out are decoded on the
// decoder's own thread, and the pictures go back into its memory, timed by
// their packets.
function createBrowserDecoder(api, config, thread) {
    const decoded = [];
    let failure = null;
    let flushedAll = false;
    const news = wakeable();
    let decoder = null;
    const configure = () => {
        decoder = thread.begin((message) => {
            if (message.type === 'picture') {
                decoded.push(message.frame);
            } else if (message.type === 'flushed') {
                flushedAll = true;
            } else if (message.type === 'error') {
                failure = failure || new Error(message.message);
            }
            news.wakeUp();
        });
        decoder.post({ type: 'configure', config });
    };
    configure();

    async function putPicture(frame) {
        try {
            // FFmpeg's decoders give the converter 8-bit 4:2:0; anything else
            // goes back to them.
            if (frame.format !== 'I420') {
                throw new Error(`pictures in ${frame.format}`);
            }
            const { width, height } = frame.visibleRect;
            const at = api._decodedPicture(width, height);
            if (at === 0) {
                throw new Error('no memory for a picture');
            }
            const layout = [0, 1, 2].map((plane) => ({ offset: api._decodedPlaneOffset(plane), stride: api._decodedPlaneStride(plane) }));
            const size = layout[2].offset + layout[2].stride * Math.ceil(height / 2);
            await frame.copyTo(api.HEAPU8.subarray(at, at + size), { layout });
            api._pictureDecoded(frame.timestamp);
        } finally {
            frame.close();
        }
    }

    return {
        // After a convertNext that waits: true when the converter can go on.
        async serve() {
            let progressed = false;
            try {
                while (api._packetWaiting()) {
                    const at = api._packetData();
                    const data = api.HEAPU8.slice(at, at + api._packetSize());
                    decoder.post({
                        type: 'decode',
                        chunk: { type: api._packetKey() ? 'key' : 'delta', timestamp: api._packetTime(), data },
                    }, [data.buffer]);
                    api._packetTaken();
                    progressed = true;
                }
                const request = api._decoderRequest();
                if (request === codes(api).putOut) {
                    decoder.post({ type: 'flush' });
                    progressed = true;
                } else if (request === codes(api).drop) {
                    decoded.splice(0).forEach((frame) => frame.close());
                    flushedAll = false;
                    configure();
                    progressed = true;
                }
            } catch (error) {
                failure = failure || error;
            }
            if (!progressed && decoded.length === 0 && !flushedAll && !failure) {
                await news.wait();
            }
            if (failure) {
                throw failure;
            }
            while (decoded.length > 0) {
                await putPicture(decoded.shift());
            }
            if (flushedAll && decoded.length === 0) {
                api._decoderFlushed();
            }
        },
        close() {
            decoded.splice(0).forEach((frame) => frame.close());
            decoder.post({ type: 'close' });
            // A run of nobody's, so that pictures still on their way are closed.
            thread.begin(() => {});
        },
    };
}

class BrowserDecoderGaveUp extends Error {}

// The page's own words for a file that does not open, never the library's.
function openVideo(api, file, open = api._openVideo) {
    if (open(file.size) === 0) {
        return;
    }
    if (api.UTF8ToString(api._errorKind()) === 'noVideoStream') {
        throw userError(`“${file.name}” has no video track (audio only?). Choose a file with a picture.`);
    }
    throw userError(`“${file.name}” cannot be read as a video: it is not one, or it is damaged or cut short. ` +
        'Choose a video, or tick “raw grey frames” for a raw file.');
}

// The next frame, encoded here or handed to the encoder's thread (`run`'s,
// begun with the first picture): 1 done, else what convertNext says.
async function nextFrame(api, run, output) {
    const size = api._pictureWidth() * api._pictureHeight();
    const picture = (at) => api.HEAPU8.subarray(at, at + size);
    if (!run.thread) {
        const step = api._convertNext();
        if (step === codes(api).picture) {
            const record = api._convertedRecord();
            output.frame(api.HEAPU8.subarray(record, record + api._convertedRecordSize()), picture(api._scaledPicture()),
                picture(api._shownPicture()));
        }
        return step;
    }
    const step = api._pictureNext();
    if (step === codes(api).picture) {
        run.encoder ??= createEncoderThread(api, run.thread, output);
        await run.encoder.encode(picture(api._sourcePicture()).slice(), picture(api._scaledPicture()).slice());
    }
    return step;
}

// One pass over the open video; throws BrowserDecoderGaveUp when WebCodecs
// cannot go on, so that the caller converts again with FFmpeg's decoders.
async function convertOnce(api, file, settings, config, output, threads) {
    const browser = config ? createBrowserDecoder(api, config, threads.decoder) : null;
    const run = { thread: threads.encoder, encoder: null };
    try {
        if (api._beginConversion(browser ? 1 : 0) !== 0) {
            const why = api.UTF8ToString(api._errorMessage());
            if (api.UTF8ToString(api._errorKind()) === 'noDecoder') {
                throw userError(`The page has no decoder for the video of “${file.name}” (${api.UTF8ToString(api._codecName())}). ` +
                    'Convert it with ztmconvert.');
            }
            throw userError(sentence(`“${file.name}”: ${why}`));
        }
        const rate = { num: api._outputRateNum(), den: api._outputRateDen() };
        output.start({
            image: api.UTF8ToString(api._chosenImageWord()),
            width: api._pictureWidth(),
            height: api._pictureHeight(),
            expected: api._expectedFrameCount(),
            rate,
            rateText: rateText(rate),
            ownRate: settings.rate !== '',
            decoder: browser ? 'the browser (WebCodecs)' : 'FFmpeg in WebAssembly',
        });
        for (;;) {
            await output.checkpoint?.();
            const step = await nextFrame(api, run, output);
            const code = codes(api);
            if (step === code.picture) {
                continue;
            } else if (step === code.end) {
                break;
            } else if (step === code.waiting && browser) {
                try {
                    await browser.serve();
                } catch (error) {
                    throw new BrowserDecoderGaveUp(String(error));
                }
            } else if (step === code.decoderGaveUp) {
                throw new BrowserDecoderGaveUp(api.UTF8ToString(api._errorMessage()));
            } else {
                throw userError(sentence(`“${file.name}”: ${api.UTF8ToString(api._errorMessage())}`));
            }
        }
        await run.encoder?.finish();
        output.finish((frames, bytes, seconds) => api.UTF8ToString(api._summaryText(frames, bytes, seconds)));
    } finally {
        browser?.close();
        run.encoder?.close();
        api._closeVideo();
    }
}

// Loads the module: `factory` is ztmconverter.mjs's default export,
// `options` go to it (node hands it the WebAssembly as `wasmBinary`). The
// video comes from `input` ({ name, size, read(offset, count) }: a
// Uint8Array of up to count bytes, empty at the end, null when they cannot
// be read); `output` takes { start(info), frame(record, scaled, shown),
// restart(), finish(summaryText) } and may have an async checkpoint(),
// awaited between frames, which may throw to stop; frame's bytes (Uint8Arrays) good only
// during the call; summaryText(frames, bytes, seconds) gives ztmconvert's
// summary line after "IN -> OUT: ", valid during the call. Where there are
// workers, the browser's decoder and the encoder each run on a thread of
// their own. `threads` false: no decoder or encoder workers (the moment's
// worker decodes and encodes in the module).
export async function loadConverter(factory, options = {}, { threads: withThreads = true } = {}) {
    let input = null;
    const threads = withThreads && typeof Worker === 'function' ? {
        decoder: workerThread(new URL('./decoderWorker.js', import.meta.url)),
        encoder: workerThread(new URL('./encoderWorker.js', import.meta.url)),
    } : {};
    const api = await factory({
        ...options,
        readSource(offset, buffer, count) {
            const piece = input.read(offset, count);
            if (!piece) {
                return -1;
            }
            api.HEAPU8.set(piece, buffer);
            return piece.length;
        },
    });
    return {
        async convert(video, settings, output) {
            applySettings(api, settings);
            input = video;
            try {
                await convertVideo(api, video, settings, output, threads);
            } finally {
                input = null;
            }
        },
        // The picture the ZX81 shows `seconds` into the video with these
        // settings, as ztmconvert --at makes it: { width, height, scaled,
        // shown, duration } (the video's length in seconds, -1 unknown).
        // `sameVideo`: the video of the last call, whose decoded frames the
        // module keeps. Never while convert runs on this module.
        pictureAt(video, settings, seconds, sameVideo = false) {
            applySettings(api, settings);
            input = video;
            try {
                if (!sameVideo) {
                    openVideo(api, video, api._openMomentVideo);
                }
                const got = api._pictureAt(seconds);
                if (got !== 0) {
                    throw userError(sentence(api.UTF8ToString(api._errorMessage())));
                }
                const width = api._momentWidth();
                const height = api._momentHeight();
                const picture = (at) => api.HEAPU8.slice(at, at + width * height);
                return { width, height, scaled: picture(api._momentScaled()), shown: picture(api._momentShown()),
                    duration: api._videoDuration() };
            } finally {
                input = null;
            }
        },
    };
}

async function convertVideo(api, file, settings, output, threads) {
    openVideo(api, file);
    const config = await browserDecoderConfig(api);
    try {
        await convertOnce(api, file, settings, config, output, threads);
    } catch (error) {
        if (!(error instanceof BrowserDecoderGaveUp)) {
            throw error;
        }
        output.restart();
        openVideo(api, file);
        await convertOnce(api, file, settings, null, output, threads);
    }
}
