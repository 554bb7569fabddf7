// The picture at one moment of the video, before converting: ztmconvert's
// short run of --at, with FFmpeg's decoders, in a converter module of its
// own so that a conversion running beside it is untouched.
import { loadConverter } from './conversion.js';
import { fileInput } from './fileInput.js';

let converterReady = null;

onmessage = async ({ data }) => {
    const { id, file, settings, seconds } = data;
    try {
        converterReady ??= import('./ztmconverter.mjs').then((module) => loadConverter(module.default, {}, { threads: false }));
        const converter = await converterReady;
        const moment = converter.pictureAt(fileInput(file), settings, seconds);
        postMessage({ id, type: 'moment', ...moment }, [moment.scaled.buffer, moment.shown.buffer]);
    } catch (error) {
        postMessage({ id, type: 'error', message: error.forUser ? error.message : 'The picture at this moment could not be made.' });
    }
};
