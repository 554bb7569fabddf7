// The browser's VideoDecoder on a thread of its own. WebCodecs hands each
// decoded packet back through the thread that called decode() before it
// takes the next, so on the converting thread the decoder would stand idle
// whenever the converter works; here the thread is always free to feed it.
// Pictures go back as they come out, each tagged with the run it belongs to
// so that the converter can drop those of a run it has left behind.
let decoder = null;
let run = 0;

function failed(forRun, error) {
    postMessage({ type: 'error', run: forRun, message: String(error) });
}

// One decoder for all runs, reset between them.
function decoderForRun() {
    if (!decoder || decoder.state === 'closed') {
        decoder = new VideoDecoder({
            // After a reset nothing of an earlier run comes out.
            output: (frame) => postMessage({ type: 'picture', run, frame }, [frame]),
            error: (error) => failed(run, error),
        });
    } else if (decoder.state === 'configured') {
        decoder.reset();
    }
    return decoder;
}

onmessage = ({ data }) => {
    try {
        switch (data.type) {
        case 'configure':
            run = data.run;
            decoderForRun().configure(data.config);
            break;
        case 'decode':
            decoder.decode(new EncodedVideoChunk(data.chunk));
            break;
        case 'flush': {
            const thisRun = run;
            decoder.flush().then(() => postMessage({ type: 'flushed', run: thisRun }), (error) => failed(thisRun, error));
            break;
        }
        case 'close':
            if (decoder?.state === 'configured') {
                decoder.reset();
            }
            break;
        default:
            break;
        }
    } catch (error) {
        failed(run, error);
    }
};
