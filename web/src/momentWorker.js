// The picture at one moment of the video, before converting: ztmconvert's
// short run of --at, decoded by the browser where it has the codec (else by
// FFmpeg's decoders), in a converter module of its own so that a conversion
// running beside it is untouched.
import { loadConverter } from './conversion.js';
import { fileInput } from './fileInput.js';

let converterReady = null;
// The page's number for the video of the last picture, whose decoded frames
// the module keeps.
let lastVideo = null;
// One picture at a time: the module waits for the browser's decoder
// between frames.
let last = Promise.resolve();

async function makePicture({ id, video, file, settings, seconds }) {
    try {
        converterReady ??= import('./ztmconverter.mjs').then((module) => loadConverter(module.default, {},
            { threads: false, decoderThread: true }));
        const converter = await converterReady;
        const sameVideo = video === lastVideo;
        lastVideo = null;
        const moment = await converter.pictureAt(fileInput(file), settings, seconds, sameVideo);
        lastVideo = video;
        postMessage({ id, type: 'moment', ...moment },
            [moment.scaled.buffer, moment.shown.buffer, ...(moment.toneChoice ? [moment.toneChoice.buffer] : [])]);
    } catch (error) {
        postMessage({ id, type: 'error', message: error.forUser ? error.message : 'The picture at this moment could not be made.' });
    }
}

onmessage = ({ data }) => {
    last = last.then(() => makePicture(data));
};
