// The encoder (ztmencoder.mjs) on a thread of its own: while it encodes a
// picture, the converter already scales the next. Pictures come in order;
// each goes back with its record and the picture a player shows for it.
import createEncoder from './ztmencoder.mjs';

const encoderReady = createEncoder();
let run = 0;

function encode(encoder, picture) {
    encoder.HEAPU8.set(picture, encoder._pictureBuffer());
    const size = encoder._encodePicture();
    const at = encoder._frameRecord();
    const record = encoder.HEAPU8.slice(at, at + size);
    const shownAt = encoder._shownPicture();
    const shown = encoder.HEAPU8.slice(shownAt, shownAt + picture.length);
    postMessage({ type: 'encoded', run, record, shown }, [record.buffer, shown.buffer]);
}

onmessage = async ({ data }) => {
    const encoder = await encoderReady;
    try {
        if (data.type === 'begin') {
            run = data.run;
            if (encoder._beginRun(data.image, data.dither, data.loops) !== 0) {
                throw new Error('the encoder refused the settings');
            }
        } else if (data.type === 'picture' && data.run === run) {
            encode(encoder, data.picture);
        }
    } catch (error) {
        postMessage({ type: 'error', run: data.run, message: String(error) });
    }
};
