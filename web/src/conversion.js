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

const modeNames = { 1: 'fs', 2: 'ws' };

function rateText(rate) {
    return (rate.num / rate.den).toFixed(2).replace(/\.?0+$/, '');
}

const settingNames = ['image', 'fit', 'rate', 'from', 'duration', 'frames', 'dither', 'loops', 'brightness', 'contrast', 'gamma'];

function applySettings(api, settings) {
    api._resetSettings();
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

// Calls `call` with the texts put in the module's memory.
function withStrings(api, texts, call) {
    const pointers = texts.map((text) => {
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
    const config = { codec, codedWidth: api._videoWidth(), codedHeight: api._videoHeight() };
    const descriptionSize = api._codecDescriptionSize();
    if (descriptionSize > 0) {
        const at = api._codecDescription();
        config.description = api.HEAPU8.slice(at, at + descriptionSize);
    }
    const support = await VideoDecoder.isConfigSupported(config).catch(() => ({ supported: false }));
    return support.supported ? config : null;
}

// WebCodecs behind the converter: packets it hands out are decoded, and
// the pictures go back into its memory, timed by their packets.
function createBrowserDecoder(api, config) {
    const decoded = [];
    let failure = null;
    let flushedAll = false;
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
            failure = failure || error;
            wakeUp();
        },
    });
    decoder.configure(config);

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
                    decoder.decode(new EncodedVideoChunk({
                        type: api._packetKey() ? 'key' : 'delta',
                        timestamp: api._packetTime(),
                        data: api.HEAPU8.subarray(at, at + api._packetSize()),
                    }));
                    api._packetTaken();
                    progressed = true;
                }
                const request = api._decoderRequest();
                if (request === 1) {
                    decoder.flush().then(() => {
                        flushedAll = true;
                        wakeUp();
                    }, (error) => {
                        failure = failure || error;
                        wakeUp();
                    });
                    progressed = true;
                } else if (request === 2) {
                    decoder.reset();
                    decoder.configure(config);
                    decoded.splice(0).forEach((frame) => frame.close());
                    progressed = true;
                }
            } catch (error) {
                failure = failure || error;
            }
            if (!progressed && decoded.length === 0 && !flushedAll && !failure) {
                await new Promise((resolve) => {
                    wake = resolve;
                });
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
            if (decoder.state !== 'closed') {
                decoder.close();
            }
        },
    };
}

class BrowserDecoderGaveUp extends Error {}

// The page's own words for a file that does not open, never the library's.
function openVideo(api, file) {
    if (api._openVideo(file.size) === 0) {
        return;
    }
    const why = api.UTF8ToString(api._errorMessage());
    if (why === 'no video stream') {
        throw userError(`“${file.name}” has no video track (audio only?). Choose a file with a picture.`);
    }
    throw userError(`“${file.name}” cannot be read as a video: it is not one, or it is damaged or cut short. ` +
        'Choose a video, or tick “raw grey frames” for a raw file.');
}

// One pass over the open video; throws BrowserDecoderGaveUp when WebCodecs
// cannot go on, so that the caller converts again with FFmpeg's decoders.
async function convertOnce(api, file, settings, config, output) {
    const browser = config ? createBrowserDecoder(api, config) : null;
    try {
        if (api._beginConversion(browser ? 1 : 0) !== 0) {
            const why = api.UTF8ToString(api._errorMessage());
            if (why === 'no decoder for its video stream') {
                throw userError(`The page has no decoder for the video of “${file.name}” (${api.UTF8ToString(api._codecName())}). ` +
                    'Convert it with ztmconvert.');
            }
            throw userError(sentence(`“${file.name}”: ${why}`));
        }
        const rate = { num: api._outputRateNum(), den: api._outputRateDen() };
        output.start({
            image: modeNames[api._chosenImage()],
            chosen: settings.image === '' || settings.image === 'auto',
            width: api._pictureWidth(),
            height: api._pictureHeight(),
            expected: api._expectedFrameCount(),
            rate,
            rateText: rateText(rate),
            ownRate: settings.rate !== '',
            decoder: browser ? 'the browser (WebCodecs)' : 'FFmpeg in WebAssembly',
        });
        for (;;) {
            const step = api._convertNext();
            if (step === 1) {
                output.frame(api.HEAPU8, { at: api._convertedRecord(), size: api._convertedRecordSize() },
                    api._sourcePicture(), api._shownPicture());
            } else if (step === 0) {
                break;
            } else if (step === 2 && browser) {
                try {
                    await browser.serve();
                } catch (error) {
                    throw new BrowserDecoderGaveUp(String(error));
                }
            } else if (step === -2) {
                throw new BrowserDecoderGaveUp(api.UTF8ToString(api._errorMessage()));
            } else {
                throw userError(sentence(`“${file.name}”: ${api.UTF8ToString(api._errorMessage())}`));
            }
        }
        output.finish(api._damagedPacketCount());
    } finally {
        browser?.close();
        api._closeVideo();
    }
}

// Loads the module: `factory` is ztmconverter.mjs's default export,
// `options` go to it (node hands it the WebAssembly as `wasmBinary`). The
// video comes from `input` ({ name, size, read(offset, count) }: a
// Uint8Array of up to count bytes, empty at the end, null when they cannot
// be read); `output` takes { start(info), frame(heap, record, picture,
// shown), restart(), finish(lost) }.
export async function loadConverter(factory, options = {}) {
    let input = null;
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
                await convertVideo(api, video, settings, output);
            } finally {
                input = null;
            }
        },
    };
}

async function convertVideo(api, file, settings, output) {
    openVideo(api, file);
    const config = await browserDecoderConfig(api);
    try {
        await convertOnce(api, file, settings, config, output);
    } catch (error) {
        if (!(error instanceof BrowserDecoderGaveUp)) {
            throw error;
        }
        output.restart();
        openVideo(api, file);
        await convertOnce(api, file, settings, null, output);
    }
}
