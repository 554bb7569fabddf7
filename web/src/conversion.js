// ztmconvert's conversion library in WebAssembly (ztmconverter.mjs), driven
// for one video at a time: the settings checked by its own rules, the
// pictures decoded by the browser's WebCodecs where it has the codec (else
// by FFmpeg's decoders in the module), each frame's record handed out. The
// page's worker and the node tests drive it alike.

import { browserDecoderConfig, createBrowserDecoder, createEncoderThread, createTrialShare, workerThread } from './conversionThreads.js';
import { applySettings, codes, sentence, userError } from './moduleBridge.js';

class BrowserDecoderGaveUp extends Error {}

const decoderName = (browser) => (browser ? 'the browser (WebCodecs)' : 'FFmpeg in WebAssembly');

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
    const size = api._convertedWidth() * api._convertedHeight();
    const picture = (at) => api.HEAPU8.subarray(at, at + size);
    if (!run.thread) {
        const step = api._convertNext();
        if (step === codes(api).picture) {
            const record = api._convertedRecord();
            output.frame(api.HEAPU8.subarray(record, record + api._convertedRecordSize()), picture(api._scaledPicture()),
                picture(api._convertedShownPicture()));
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

// After a step that neither gave a picture nor ended: waits for the
// browser's decoder to serve the module, or throws why it cannot go on
// (BrowserDecoderGaveUp where that decoder cannot, else `failure()`).
async function serveDecoder(api, step, browser, failure) {
    const code = codes(api);
    if (step === code.waiting && browser) {
        try {
            await browser.serve();
        } catch (error) {
            throw new BrowserDecoderGaveUp(String(error));
        }
    } else if (step === code.decoderGaveUp) {
        throw new BrowserDecoderGaveUp(api.UTF8ToString(api._errorMessage()));
    } else {
        throw failure();
    }
}

// One pass over the open video; throws BrowserDecoderGaveUp when WebCodecs
// cannot go on, so that the caller converts again with FFmpeg's decoders.
async function convertOnce(api, file, settings, config, output, threads) {
    const browser = config ? createBrowserDecoder(api, config, threads.decoder) : null;
    const run = { thread: threads.encoder, encoder: null, trial: null };
    try {
        if (api._beginConversion(browser ? 1 : 0) !== 0) {
            const why = api.UTF8ToString(api._errorMessage());
            if (api.UTF8ToString(api._errorKind()) === 'noDecoder') {
                throw userError(`The page has no decoder for the video of “${file.name}” (${api.UTF8ToString(api._codecName())}). ` +
                    'Convert it with ztmconvert.');
            }
            throw userError(sentence(`“${file.name}”: ${why}`));
        }
        if (threads.encoder) {
            run.trial = createTrialShare(api, threads.encoder);
        }
        output.start({
            image: api.UTF8ToString(api._chosenImageWord()),
            width: api._convertedWidth(),
            height: api._convertedHeight(),
            expected: api._expectedFrameCount(),
            rate: { num: api._outputRateNum(), den: api._outputRateDen() },
            rateText: api.UTF8ToString(api._outputRateText()),
            ownRate: settings.rate !== '',
            decoder: decoderName(browser),
        });
        for (;;) {
            await output.checkpoint?.();
            await file.readAhead?.();
            const step = await nextFrame(api, run, output);
            const code = codes(api);
            if (step === code.end) {
                break;
            } else if (step !== code.picture && !api._gatheringYielded() && !(await run.trial?.serve())) {
                await serveDecoder(api, step, browser,
                    () => userError(sentence(`“${file.name}”: ${api.UTF8ToString(api._errorMessage())}`)));
            }
        }
        await run.encoder?.finish();
        output.finish((frames, bytes, seconds) => api.UTF8ToString(api._summaryText(frames, bytes, seconds)));
    } finally {
        browser?.close();
        run.encoder?.close();
        run.trial?.close();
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
// their own. `threads` false: no encoder worker (the moment's worker
// encodes in the module), and the browser's decoder only with
// `decoderThread`.
export async function loadConverter(factory, options = {}, { threads: withThreads = true, decoderThread = withThreads } = {}) {
    let input = null;
    const workers = typeof Worker === 'function';
    const threads = {
        decoder: decoderThread && workers ? workerThread(new URL('./decoderWorker.js', import.meta.url)) : null,
        encoder: withThreads && workers ? workerThread(new URL('./encoderWorker.js', import.meta.url)) : null,
    };
    // The browser's decoder for the moments' video, or null: FFmpeg's.
    let momentConfig = null;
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
        // `toneChoices`: what pictureAt gave as toneChoice, in another
        // module on the same video; a conversion whose automatic tone
        // would try its candidates on the same pictures takes the choice.
        async convert(video, settings, output, toneChoices = []) {
            applySettings(api, settings);
            for (const choice of toneChoices) {
                const at = api._malloc(choice.length);
                api.HEAPU8.set(choice, at);
                // One the module does not take is left out: the tone tries
                // its candidates as usual.
                api._takeToneChoice(at, choice.length);
                api._free(at);
            }
            input = video;
            try {
                await convertVideo(api, video, settings, output, threads);
            } finally {
                input = null;
            }
        },
        // The picture the ZX81 shows `seconds` into the video with these
        // settings, as ztmconvert --at makes it: { width, height, scaled,
        // shown, duration, toneChoice, decoder, fitsAlike } (the video's
        // length in seconds, -1 unknown; the automatic tone's latest choice
        // at the moments, for convert, or null; whose decoder reads the
        // video, as the page names it; whether crop and stretch give this
        // picture alike). Decoded by the browser where it has the codec.
        // `sameVideo`: the video of the last call, whose decoded frames the
        // module keeps. Never while convert or another pictureAt runs on
        // this module.
        async pictureAt(video, settings, seconds, sameVideo = false) {
            applySettings(api, settings);
            input = video;
            try {
                if (!sameVideo) {
                    openVideo(api, video, api._openMomentVideo);
                    momentConfig = threads.decoder ? await browserDecoderConfig(api) : null;
                }
                try {
                    await momentOnce(api, seconds, momentConfig, threads.decoder);
                } catch (error) {
                    if (!(error instanceof BrowserDecoderGaveUp)) {
                        throw error;
                    }
                    // FFmpeg's decoders for this video from now on.
                    momentConfig = null;
                    openVideo(api, video, api._openMomentVideo);
                    await momentOnce(api, seconds, null, null);
                }
                const width = api._momentWidth();
                const height = api._momentHeight();
                const picture = (at) => api.HEAPU8.slice(at, at + width * height);
                const choiceAt = api._momentToneChoice();
                return { width, height, scaled: picture(api._momentScaled()), shown: picture(api._momentShown()),
                    duration: api._videoDuration(),
                    toneChoice: choiceAt ? api.HEAPU8.slice(choiceAt, choiceAt + api._momentToneChoiceSize()) : null,
                    decoder: decoderName(momentConfig), fitsAlike: api._momentFitsAlike() === 1 };
            } finally {
                input = null;
            }
        },
    };
}

// What a failed step of the module says, in the page's words.
function stepFailure(api) {
    return userError(sentence(api.UTF8ToString(api._errorMessage())));
}

// The moment's short run in the module, waiting for the browser's decoder
// (made once the run first needs it: kept frames need none) where `config`
// is its; throws BrowserDecoderGaveUp when it cannot go on.
async function momentOnce(api, seconds, config, thread) {
    if (api._beginPictureAt(seconds, config ? 1 : 0) !== 0) {
        throw stepFailure(api);
    }
    const code = codes(api);
    let browser = null;
    try {
        for (;;) {
            const step = api._momentNext();
            if (step === code.end) {
                return;
            } else if (step !== code.picture) {
                if (step === code.waiting && config) {
                    browser ??= createBrowserDecoder(api, config, thread);
                }
                await serveDecoder(api, step, browser, () => stepFailure(api));
            }
        }
    } finally {
        browser?.close();
    }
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
