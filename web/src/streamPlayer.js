// The page's player: a stream's records played back by the encoder module,
// as a ZX81 player reads them, with the player's state kept before every
// 256th frame so that showing any frame plays at most 256 records.
import { withStrings } from './moduleBridge.js';
import { $, drawGrey } from './pageViews.js';
import createEncoder from './ztmencoder.mjs';

const checkpointEvery = 256;

let player = null;  // the encoder module that plays streams back, once loaded
let playerOwner = null;  // the stream whose state the player holds
let stateBuffer = 0;  // where player states pass in and out of its memory
let playerTimer = null;
// Records played back, so that a test sees how far a jump went.
window.ztmPlayedRecords = 0;

export const playerReady = createEncoder().then((loaded) => {
    player = loaded;
    stateBuffer = loaded._malloc(loaded._playerStateSize());
    return loaded;
});

function playRecord(records, frame) {
    const record = records[frame];
    player.HEAPU8.set(record, player._recordBuffer(record.length));
    player._playRecord(frame);
    window.ztmPlayedRecords++;
}

function saveState() {
    player._savePlayerState(stateBuffer);
    return player.HEAPU8.slice(stateBuffer, stateBuffer + player._playerStateSize());
}

function restoreState(state) {
    player.HEAPU8.set(state, stateBuffer);
    player._restorePlayerState(stateBuffer);
}

// One player for the stream being converted and the last finished one,
// which stays playable meanwhile: each keeps its state while the other plays.
function usePlayer(stream) {
    if (playerOwner === stream) {
        return;
    }
    if (playerOwner && playerOwner.playedUpTo !== undefined) {
        playerOwner.parked = saveState();
    }
    player._beginPlayback(withStrings(player, [stream.image], ([word]) => player._imageModeNamed(word)));
    if (stream.parked) {
        restoreState(stream.parked);
    }
    playerOwner = stream;
}

// Plays the records that came since the last call, saving the state before
// every 256th: done while converting, so a finished stream has them all.
export function addCheckpoints(stream) {
    if (!player) {
        return;
    }
    usePlayer(stream);
    if (stream.playedUpTo === undefined) {
        stream.playedUpTo = -1;
        stream.checkpoints = [];
    }
    while (stream.playedUpTo + 1 < stream.records.length) {
        const frame = stream.playedUpTo + 1;
        if (frame % checkpointEvery === 0) {
            stream.checkpoints.push(saveState());
        }
        playRecord(stream.records, frame);
        stream.playedUpTo = frame;
    }
}

// A stream begun again plays from its first record.
export function forgetPlayback(stream) {
    stream.playedUpTo = undefined;
    stream.parked = undefined;
    if (playerOwner === stream) {
        playerOwner = null;
    }
}

// On from where the player is when that is close enough, else from the
// checkpoint at or before the frame.
export function showFrame(stream, frame) {
    if (!stream || !player || frame < 0 || frame >= stream.records.length) {
        return;
    }
    usePlayer(stream);
    const first = frame - (frame % checkpointEvery);
    if (stream.playedUpTo > frame || stream.playedUpTo < first - 1) {
        restoreState(stream.checkpoints[first / checkpointEvery]);
        stream.playedUpTo = first - 1;
    }
    while (stream.playedUpTo < frame) {
        playRecord(stream.records, ++stream.playedUpTo);
    }
    const picture = player._shownPicture();
    drawGrey($('zx81-view'), player.HEAPU8.subarray(picture, picture + stream.width * stream.height), stream.width, stream.height);
    $('frame').value = String(frame);
    $('frame-number').textContent = `frame ${frame + 1} / ${stream.records.length}`;
}

export function stopPlaying() {
    if (playerTimer) {
        clearInterval(playerTimer);
        playerTimer = null;
        $('play').textContent = 'Play';
    }
}

// Plays `stream` from the frame shown, at its rate, while `shown()` is it.
export function togglePlaying(stream, shown) {
    if (playerTimer) {
        stopPlaying();
        return;
    }
    let frame = Number($('frame').value);
    if (frame >= stream.records.length - 1) {
        frame = -1;
    }
    $('play').textContent = 'Pause';
    playerTimer = setInterval(() => {
        frame++;
        if (frame >= stream.records.length || shown() !== stream) {
            stopPlaying();
            return;
        }
        showFrame(stream, frame);
    }, stream.rate ? (1000 * stream.rate.den) / stream.rate.num : 40);
}

export function step(stream, by) {
    stopPlaying();
    showFrame(stream, Math.max(0, Math.min(stream.records.length - 1, Number($('frame').value) + by)));
}
