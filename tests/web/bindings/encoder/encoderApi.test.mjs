// The encoder built for WebAssembly (scripts/wasm.sh), driven through its C
// interface in node: the same stream bytes as the native ztmencode for raw
// input, in both image modes with every dither, and the picture it reports
// as shown is ztmdecode's picture of the record.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { withStrings } from '../../../../web/src/moduleBridge.js';
import { decodedPictures, run, scratchDir, unpackClip, wasmDir, ztmencode } from '../../../support/nodeSupport.mjs';

const { default: createEncoder } = await import(path.join(wasmDir, 'ztmencoder.mjs'));
const dir = scratchDir('api');

const modes = { fs: 1, ws: 2 };
const dithers = { bayer8: 1, bayer4: 2, simple: 3 };

// Encodes every frame of a raw clip; returns the stream and the shown pictures.
function encodeInWasm(encoder, clip, image, dither) {
    assert.equal(encoder._beginRun(modes[image], dithers[dither], 5), 0);
    const size = encoder._pictureWidth() * encoder._pictureHeight();
    const raw = fs.readFileSync(clip);
    const records = [];
    const shown = [];
    for (let offset = 0; offset + size <= raw.length; offset += size) {
        encoder.HEAPU8.set(raw.subarray(offset, offset + size), encoder._pictureBuffer());
        const bytes = encoder._encodePicture();
        assert.equal(bytes, encoder._frameRecordSize());
        records.push(encoder.HEAPU8.slice(encoder._frameRecord(), encoder._frameRecord() + bytes));
        shown.push(encoder.HEAPU8.slice(encoder._shownPicture(), encoder._shownPicture() + size));
    }
    assert.equal(encoder._nrOfFramesEncoded(), records.length);
    return { stream: Buffer.concat(records), shown };
}

const cases = [];
for (const dither of Object.keys(dithers)) {
    cases.push({ image: 'ws', clip: 'city_ws_100', dither });
    cases.push({ image: 'fs', clip: 'city_fs_60', dither });
}

const encoder = await createEncoder();

for (const c of cases) {
    test(`${c.image} ${c.dither}: stream byte-identical to ztmencode, shown pictures as ztmdecode's`, () => {
        const clip = unpackClip(c.clip, dir);
        const native = path.join(dir, `${c.image}-${c.dither}.ztm`);
        run(ztmencode, ['-i', c.image, '-d', c.dither, clip, native]);
        const expected = fs.readFileSync(native);
        const { stream, shown } = encodeInWasm(encoder, clip, c.image, c.dither);
        assert.ok(expected.length > 0);
        assert.equal(stream.length, expected.length);
        assert.ok(stream.equals(expected), 'stream bytes differ from ztmencode\'s');
        const pictures = decodedPictures(native, c.image, dir);
        assert.equal(shown.length, pictures.length);
        shown.forEach((picture, frame) => {
            assert.ok(Buffer.from(picture).equals(Buffer.from(pictures[frame])), `frame ${frame}`);
        });
    });
}

test('settings out of range are refused', () => {
    // The page takes the range and default of loops from here.
    assert.deepEqual([encoder._minLoops(), encoder._maxLoops(), encoder._defaultLoops()], [1, 30, 5]);
    assert.equal(encoder._beginRun(3, 1, 5), 1);
    assert.equal(encoder._beginRun(2, 0, 5), 1);
    assert.equal(encoder._beginRun(2, 4, 5), 1);
    assert.equal(encoder._beginRun(1, 1, 0), 1);
    assert.equal(encoder._beginRun(1, 1, 31), 1);
    assert.equal(encoder._beginRun(1, 1, 30), 0);
});

// The page's raw frames: settings as typed, in the words every front end uses.
test('settings as typed are read by the encoder\'s rules', () => {
    const set = (name, text) => (withStrings(encoder, [name, text], (pointers) => encoder._setRunSetting(...pointers)) === 0
        ? '' : encoder.UTF8ToString(encoder._settingProblem()));
    encoder._resetRunSettings();
    for (const [name, text, problem] of [
        ['image', 'auto', "unknown image mode 'auto' (ws or fs)"],
        ['dither', 'Bayer8', "unknown dither mode 'Bayer8' (bayer8, bayer4 or simple)"],
        ['loops', '0', "wrong number of loops '0' (1 to 30)"],
        ['loops', '31', "wrong number of loops '31' (1 to 30)"],
        ['frames', '-1', "malformed frame count '-1'"],
        ['threads', '2', "unknown setting 'threads'"],
        ['image', 'fs', ''], ['dither', 'simple', ''], ['loops', '30', ''], ['frames', '7', ''],
    ]) {
        assert.equal(set(name, text), problem, `${name} '${text}'`);
    }
    assert.equal(encoder._beginSetRun(), 0);
    assert.deepEqual([encoder.UTF8ToString(encoder._runImageWord()), encoder._runFrameLimit(), encoder._pictureHeight()],
        ['fs', 7, 192]);
    encoder._resetRunSettings();
    assert.equal(encoder._beginSetRun(), 0);
    assert.deepEqual([encoder.UTF8ToString(encoder._runImageWord()), encoder._runFrameLimit()], ['ws', 0]);
});

// Two module instances hold separate encoder states.
test('two instances encoding interleaved give the same streams as one after the other', async () => {
    const other = await createEncoder();
    const clip = fs.readFileSync(unpackClip('city_ws_100', dir));
    const size = 256 * 144;
    assert.equal(encoder._beginRun(2, 1, 5), 0);
    assert.equal(other._beginRun(2, 2, 5), 0);
    const streams = [[], []];
    for (let frame = 0; frame < 10; frame++) {
        [encoder, other].forEach((e, k) => {
            e.HEAPU8.set(clip.subarray(frame * size, (frame + 1) * size), e._pictureBuffer());
            const bytes = e._encodePicture();
            streams[k].push(e.HEAPU8.slice(e._frameRecord(), e._frameRecord() + bytes));
        });
    }
    const first10 = path.join(dir, 'first10.raw');
    fs.writeFileSync(first10, clip.subarray(0, 10 * size));
    ['bayer8', 'bayer4'].forEach((dither, k) => {
        const native = path.join(dir, `first10-${dither}.ztm`);
        run(ztmencode, ['-d', dither, first10, native]);
        assert.ok(Buffer.concat(streams[k]).equals(fs.readFileSync(native)), dither);
    });
});

// Playback in another instance, record by record, shows ztmdecode's pictures.
test('playback of a stream record by record gives ztmdecode\'s pictures', async () => {
    const player = await createEncoder();
    const clip = unpackClip('city_fs_60', dir);
    const stream = path.join(dir, 'playback-fs.ztm');
    run(ztmencode, ['-i', 'fs', '-d', 'bayer4', clip, stream]);
    const bytes = fs.readFileSync(stream);
    const pictures = decodedPictures(stream, 'fs', dir);
    assert.equal(player._beginPlayback(1), 0);
    const recordBytes = 768 + 32 * 8;
    pictures.forEach((expected, frame) => {
        const record = bytes.subarray(frame * recordBytes, (frame + 1) * recordBytes);
        player.HEAPU8.set(record, player._recordBuffer(recordBytes));
        player._playRecord(frame);
        const shown = player.HEAPU8.subarray(player._shownPicture(), player._shownPicture() + 256 * 192);
        assert.ok(Buffer.from(shown).equals(Buffer.from(expected)), `frame ${frame}`);
    });
    assert.equal(player._beginPlayback(3), 1);
});

// A player keeps the state between records as checkpoints: restoring one,
// however far the player went on meanwhile, and playing on shows ztmdecode's
// pictures again. In ws record 0 also loads the initial set.
for (const c of [{ image: 'ws', clip: 'city_ws_100' }, { image: 'fs', clip: 'city_fs_60' }]) {
    test(`${c.image}: restoring a saved player state and playing on gives ztmdecode's pictures`, async () => {
        const player = await createEncoder();
        const stream = path.join(dir, `checkpoints-${c.image}.ztm`);
        run(ztmencode, ['-i', c.image, '-d', 'bayer8', unpackClip(c.clip, dir), stream]);
        const bytes = fs.readFileSync(stream);
        const pictures = decodedPictures(stream, c.image, dir);
        const size = 256 * (c.image === 'fs' ? 192 : 144);
        const initialSet = c.image === 'ws' ? 1024 : 0;
        const recordBytes = (bytes.length - initialSet) / pictures.length;
        const recordAt = (frame) => bytes.subarray(frame === 0 ? 0 : initialSet + frame * recordBytes,
            initialSet + (frame + 1) * recordBytes);
        const stateSize = player._playerStateSize();
        assert.equal(stateSize, 128 * 8);
        const buffer = player._malloc(stateSize);
        const play = (frame) => {
            const record = recordAt(frame);
            player.HEAPU8.set(record, player._recordBuffer(record.length));
            player._playRecord(frame);
            return Buffer.from(player.HEAPU8.subarray(player._shownPicture(), player._shownPicture() + size));
        };
        // A checkpoint before every 16th frame, saved on the way through.
        const every = 16;
        const checkpoints = [];
        assert.equal(player._beginPlayback(modes[c.image]), 0);
        pictures.forEach((expected, frame) => {
            if (frame % every === 0) {
                player._savePlayerState(buffer);
                checkpoints.push(player.HEAPU8.slice(buffer, buffer + stateSize));
            }
            assert.ok(play(frame).equals(Buffer.from(expected)), `frame ${frame} on the way through`);
        });
        // Back from the end to each checkpoint, last first, then a few frames on.
        for (let k = checkpoints.length - 1; k >= 0; k--) {
            player.HEAPU8.set(checkpoints[k], buffer);
            player._restorePlayerState(buffer);
            for (let frame = k * every; frame < Math.min(pictures.length, k * every + 5); frame++) {
                assert.ok(play(frame).equals(Buffer.from(pictures[frame])), `frame ${frame} from checkpoint ${k}`);
            }
        }
        // Played on from the table the last frame left, a frame shows another
        // picture: the restore is what makes the difference.
        play(pictures.length - 1);
        assert.ok(!play(every + 1).equals(Buffer.from(pictures[every + 1])));
        player._free(buffer);
    });
}
