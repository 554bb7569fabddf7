// The picture at one moment of the video, before converting: ztmconvert's
// short run of --at, with FFmpeg's decoders, in a converter module of its
// own so that a conversion running beside it is untouched.
import { loadConverter } from './conversion.js';
import { fileInput } from './fileInput.js';

let converterReady = null;
// The page's number for the video of the last picture, whose decoded frames
// the module keeps.
let lastVideo = null;

onmessage = async ({ data }) => {
    const { id, video, file, settings, seconds } = data;
    try {
        converterReady ??= import('./ztmconverter.mjs').then((module) => loadConverter(module.default, {}, { threads: false }));
        const converter = await converterReady;
        const sameVideo = video === lastVideo;
        lastVideo = null;
        const moment = converter.pictureAt(fileInput(file), settings, seconds, sameVideo);
        lastVideo = video;
        postMessage({ id, type: 'moment', ...moment },
            [moment.scaled.buffer, moment.shown.buffer, ...(moment.toneChoice ? [moment.toneChoice.buffer] : [])]);
    } catch (error) {
        postMessage({ id, type: 'error', message: error.forUser ? error.message : 'The picture at this moment could not be made.' });
    }
};
