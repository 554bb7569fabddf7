// The conversion's helper threads: the browser's decoder (WebCodecs, on
// decoderWorker.js) feeding the converter, and the encoder (encoderWorker.js)
// encoding its pictures in order, each a worker made once and kept.
import { codes } from './moduleBridge.js';

// The browser's decoder for the open video, when it has the codec.
export async function browserDecoderConfig(api) {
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
export function workerThread(url) {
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

// A run of a thread's whose messages of `type` are kept in order and whose
// failure is kept, each waking whoever waits for news.
function collectingRun(thread, type) {
    const run = { messages: [], failure: null, news: wakeable() };
    const { post } = thread.begin((message) => {
        if (message.type === type) {
            run.messages.push(message);
        } else {
            run.failure ||= new Error(message.message);
        }
        run.news.wakeUp();
    });
    run.post = post;
    return run;
}

// The pictures the converter has made, encoded in order on the encoder's
// own thread (encoderWorker.js), while the converter makes the next ones;
// begun with the first picture, when the run's image, dither and loops are
// settled. What the player shows for each goes back to the converter to be
// measured, and the encoded frames go to `output` in order, each with its
// picture as scaled; at most `ahead` are out.
export function createEncoderThread(api, thread, output) {
    const ahead = 4;
    const settings = { image: api._chosenImage(), dither: api._chosenDither(), loops: api._chosenLoops() };
    const size = api._convertedWidth() * api._convertedHeight();
    const shownAt = api._malloc(size);
    const scaled = [];
    let out = 0;
    const encoder = collectingRun(thread, 'encoded');
    encoder.post({ type: 'begin', ...settings });

    function handOut() {
        if (encoder.failure) {
            throw encoder.failure;
        }
        for (const frame of encoder.messages.splice(0)) {
            out--;
            api.HEAPU8.set(frame.shown, shownAt);
            api._scoreShown(shownAt);
            output.frame(frame.record, scaled.shift(), frame.shown);
        }
    }
    async function waitUntilOut(most) {
        handOut();
        while (out > most) {
            await encoder.news.wait();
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

// A turn for the messages waiting: a task after them.
const turnChannel = new MessageChannel();
function otherTasks() {
    return new Promise((resolve) => {
        turnChannel.port1.onmessage = resolve;
        turnChannel.port2.postMessage(null);
    });
}

// The automatic tone's trial shared with the encoder's thread, which is idle
// until the first picture: it encodes `lent` of the candidates, each from a
// fresh run, while the converter encodes the others, and hands back what
// the player shows of each as soon as it is made; the converter measures
// them between its own. Ten of the thirteen: the converter also measures
// them all (in probes on two cores, 9 to 11 made the trial a tenth shorter
// than 8, and 12 longer again).
export function createTrialShare(api, thread, lent = 10) {
    api._lendToneTrial(lent);
    let helper = null;
    let shownAt = 0;
    return {
        // After a step that waited: true when it waited for the trial.
        async serve() {
            const count = api._lentToneTrial();
            if (count > 0) {
                helper = collectingRun(thread, 'trialShown');
                const candidates = [];
                for (let k = 0; k < count; k++) {
                    const at = api._lentTrialPictures(k);
                    candidates.push(api.HEAPU8.slice(at, at + api._lentTrialPicturesSize()));
                }
                const settings = { image: api._chosenImage(), dither: api._lentTrialDither(), loops: api._chosenLoops() };
                helper.post({ type: 'trial', ...settings, candidates }, candidates.map((pictures) => pictures.buffer));
                api._lentTrialTaken();
                return true;
            }
            const waiting = api._sharedTrialWaiting();
            if (waiting === 0) {
                return false;
            }
            if (waiting === 1) {
                while (helper.messages.length === 0 && !helper.failure) {
                    await helper.news.wait();
                }
            } else {
                // What the encoder's thread sent while the converter worked.
                await otherTasks();
            }
            if (helper.failure) {
                throw helper.failure;
            }
            for (const { index, pictures } of helper.messages.splice(0)) {
                shownAt ||= api._malloc(pictures.length);
                api.HEAPU8.set(pictures, shownAt);
                api._trialShown(index, shownAt);
            }
            return true;
        },
        close() {
            if (shownAt) {
                api._free(shownAt);
            }
        },
    };
}

// WebCodecs behind the converter: packets it hands out are decoded on the
// decoder's own thread, and the pictures go back into its memory, timed by
// their packets.
export function createBrowserDecoder(api, config, thread) {
    // The video's pictures keep one format: read at the first, once the
    // conversion has begun.
    let format = null;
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
            // In the format FFmpeg's decoders would give; anything else goes
            // back to them.
            format ??= api.UTF8ToString(api._decodedPictureFormat());
            if (frame.format !== format) {
                throw new Error(`pictures in ${frame.format}`);
            }
            const { width, height } = frame.visibleRect;
            const at = api._decodedPicture(width, height);
            if (at === 0) {
                throw new Error('no memory for a picture');
            }
            const layout = [0, 1, 2].map((plane) => ({ offset: api._decodedPlaneOffset(plane), stride: api._decodedPlaneStride(plane) }));
            const size = api._decodedPictureSize();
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
                // A drop (after a seek) comes before the packets sent since:
                // taken after them, it would lose them with the rest.
                let request = api._decoderRequest();
                if (request === codes(api).drop) {
                    decoded.splice(0).forEach((frame) => frame.close());
                    flushedAll = false;
                    configure();
                    progressed = true;
                    request = api._decoderRequest();
                }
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
                // Put out only once every packet is in.
                if (request !== codes(api).putOut) {
                    request = api._decoderRequest();
                }
                if (request === codes(api).putOut) {
                    decoder.post({ type: 'flush' });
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
