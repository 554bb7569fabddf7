// The page's grey pictures (web/src/picture.js) against FFmpeg's filter
// chain as ztmconvert builds it, on frames of the demo video and of a
// test pattern. The measure is the mean absolute difference in grey levels
// over the picture; the scaler is bicubic like FFmpeg's but not its
// fixed-point code: the two must agree to half a grey level on average
// (measured: 0.02 to 0.27).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';

import { createPictureMaker, eqTable, fitGeometry, rotatePlane } from '../../web/src/picture.js';
import { repoDir } from '../support/nodeSupport.mjs';

const demo = path.join(repoDir, 'demo', 'city_640x360_100.mp4');

function ffmpeg(args) {
    return execFileSync('ffmpeg', ['-v', 'error', ...args, '-f', 'rawvideo', '-'], { maxBuffer: 1 << 26 });
}

// Frame 30 of the video (or a 4:3 test pattern) as yuv420p; the Y plane.
function lumaOf(source) {
    const input = source === 'pattern'
        ? ['-f', 'lavfi', '-i', 'testsrc2=size=480x360:rate=1', '-frames:v', '1']
        : ['-i', demo, '-vf', 'select=eq(n\\,30)', '-frames:v', '1'];
    const size = source === 'pattern' ? [480, 360] : [640, 360];
    const yuv = ffmpeg([...input, '-pix_fmt', 'yuv420p']);
    return { plane: yuv.subarray(0, size[0] * size[1]), width: size[0], height: size[1] };
}

function ffmpegPicture(source, chain) {
    const input = source === 'pattern'
        ? ['-f', 'lavfi', '-i', 'testsrc2=size=480x360:rate=1']
        : ['-i', demo, '-vf', `select=eq(n\\,30),${chain}`];
    if (source === 'pattern') {
        input.push('-vf', chain);
    }
    return ffmpeg([...input, '-sws_flags', 'bicubic+accurate_rnd+bitexact', '-frames:v', '1', '-pix_fmt', 'gray']);
}

function meanDifference(a, b) {
    assert.equal(a.length, b.length);
    let sum = 0;
    for (let i = 0; i < a.length; i++) {
        sum += Math.abs(a[i] - b[i]);
    }
    return sum / a.length;
}

const fits = {
    crop: 'scale=256:144:force_original_aspect_ratio=increase,crop=256:144,format=gray',
    pad: 'scale=256:144:force_original_aspect_ratio=decrease,format=yuv420p,pad=256:144:(ow-iw)/2:(oh-ih)/2:color=black,format=gray',
    stretch: 'scale=256:144,format=gray',
};

const cases = [];
for (const source of ['video', 'pattern']) {
    for (const fit of Object.keys(fits)) {
        cases.push({ source, fit, chain: fits[fit], settings: {} });
    }
}
cases.push({ source: 'video', fit: 'crop', settings: { brightness: 0.1, contrast: 1.3, gamma: 1 },
    chain: `${fits.crop},eq=brightness=0.1:contrast=1.3:gamma=1` });
cases.push({ source: 'video', fit: 'crop', settings: { brightness: -0.05, contrast: 0.8, gamma: 1.6 },
    chain: `${fits.crop},eq=brightness=-0.05:contrast=0.8:gamma=1.6` });

for (const c of cases) {
    test(`${c.source}, ${c.fit} ${JSON.stringify(c.settings)}: within half a grey level of FFmpeg on average`, () => {
        const { plane, width, height } = lumaOf(c.source);
        const maker = createPictureMaker({ width, height, outWidth: 256, outHeight: 144, fit: c.fit, ...c.settings });
        const ours = maker.make(plane, width, new Uint8Array(256 * 144));
        const theirs = ffmpegPicture(c.source, c.chain);
        const difference = meanDifference(ours, theirs);
        assert.ok(difference < 0.5, `mean difference ${difference.toFixed(2)} grey levels`);
    });
}

test('rotation: a quarter turn clockwise as FFmpeg\'s transpose=clock', () => {
    const { plane, width, height } = lumaOf('pattern');
    const turned = rotatePlane(plane, width, height, width, 90);
    assert.equal(turned.width, height);
    assert.equal(turned.height, width);
    const maker = createPictureMaker({ width: turned.width, height: turned.height, outWidth: 256, outHeight: 192, fit: 'stretch' });
    const ours = maker.make(turned.plane, turned.stride, new Uint8Array(256 * 192));
    const theirs = ffmpegPicture('pattern', 'transpose=clock,scale=256:192,format=gray');
    const difference = meanDifference(ours, theirs);
    assert.ok(difference < 0.5, `mean difference ${difference.toFixed(2)} grey levels`);
});

test('rotation by 180 and 270 degrees undoes itself with the opposite turn', () => {
    const plane = Uint8Array.from({ length: 12 }, (_, i) => i);
    const half = rotatePlane(plane, 4, 3, 4, 180);
    assert.deepEqual([...half.plane], [11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0]);
    const left = rotatePlane(plane, 4, 3, 4, 270);
    const back = rotatePlane(left.plane, left.width, left.height, left.stride, 90);
    assert.deepEqual([...back.plane], [...plane]);
});

test('fit geometry: crop centres the cut, pad centres on even positions', () => {
    assert.deepEqual(fitGeometry(640, 360, 256, 144, 'crop'), { scaledWidth: 256, scaledHeight: 144, x: 0, y: 0 });
    assert.deepEqual(fitGeometry(640, 480, 256, 144, 'crop'), { scaledWidth: 256, scaledHeight: 192, x: 0, y: -24 });
    assert.deepEqual(fitGeometry(640, 480, 256, 144, 'pad'), { scaledWidth: 192, scaledHeight: 144, x: 32, y: 0 });
    assert.deepEqual(fitGeometry(1000, 360, 256, 192, 'pad'), { scaledWidth: 256, scaledHeight: 92, x: 0, y: 50 });
});

test('eq table: identity at the defaults, clipped at both ends', () => {
    assert.deepEqual([...eqTable(0, 1, 1)], Array.from({ length: 256 }, (_, i) => i));
    const bright = eqTable(1, 1, 1);
    assert.equal(bright[0], 255);
    const dark = eqTable(-1, 1, 1);
    assert.equal(dark[255], 0);
});
