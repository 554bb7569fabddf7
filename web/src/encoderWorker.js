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

// The automatic tone's candidates lent by the converter: each one's
// pictures encoded from a fresh run, and what the player shows of them sent
// back as soon as they are made.
function trial(encoder, { run: trialRun, image, dither, loops, candidates }) {
    candidates.forEach((pictures, index) => {
        if (encoder._beginRun(image, dither, loops) !== 0) {
            throw new Error('the encoder refused the settings');
        }
        const size = encoder._pictureWidth() * encoder._pictureHeight();
        const shown = new Uint8Array(pictures.length);
        for (let at = 0; at + size <= pictures.length; at += size) {
            encoder.HEAPU8.set(pictures.subarray(at, at + size), encoder._pictureBuffer());
            encoder._encodePicture();
            const shownAt = encoder._shownPicture();
            shown.set(encoder.HEAPU8.subarray(shownAt, shownAt + size), at);
        }
        postMessage({ type: 'trialShown', run: trialRun, index, pictures: shown }, [shown.buffer]);
    });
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
        } else if (data.type === 'trial') {
            trial(encoder, data);
        }
    } catch (error) {
        postMessage({ type: 'error', run: data.run, message: String(error) });
    }
};
