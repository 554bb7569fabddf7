// The page's frame timing (web/src/timing.js) against the cases ztmconvert's
// frame rate sync is held to (the ffmpeg tool's placing of raw video), and
// the rate and time words ztmconvert takes.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { createFrameRateSync, outputPosition, parseRate, parseTime, rateText } from '../../web/src/timing.js';

// Which picture each output frame shows, for pictures numbered from 0 at
// the given times in milliseconds, then the copies at the end.
function shown(settings, times) {
    const sync = createFrameRateSync(settings);
    const frames = [];
    times.forEach((time, i) => {
        const copies = sync.place(time === null ? null : time / 1000);
        frames.push(...Array(copies.previous).fill(i === 0 ? 0 : i - 1), ...Array(copies.current).fill(i));
    });
    if (times.length > 0) {
        frames.push(...Array(sync.copiesAtEnd()).fill(times.length - 1));
    }
    return frames;
}

const at = (output, pictures, singleStream = true) => ({
    outputRate: { num: output[0], den: output[1] },
    pictureRate: { num: pictures[0], den: pictures[1] },
    atMostOneFrame: true,
    startAtFirstPicture: singleStream,
});

const cases = [
    { name: 'even', settings: at([25, 1], [25, 1]), times: [0, 40, 80, 120], expected: [0, 1, 2, 3] },
    { name: 'doubled rate', settings: at([50, 1], [25, 1]), times: [0, 40, 80, 120, 160], expected: [0, 1, 1, 2, 2, 3, 3, 4, 4] },
    { name: 'to 10/s', settings: at([10, 1], [25, 1]), times: [0, 40, 80, 120, 160], expected: [0, 1, 2, 4] },
    { name: 'to 12.5/s', settings: at([25, 2], [25, 1]), times: [0, 40, 80, 120, 160], expected: [0, 1, 2, 3] },
    { name: 'gap: the picture before once more, the next one early', settings: at([25, 1], [25, 1]),
        times: [0, 40, 160, 200], expected: [0, 1, 1, 2, 2, 3] },
    { name: 'crowded pictures one after another', settings: at([25, 1], [25, 1]), times: [0, 40, 50, 80, 120],
        expected: [0, 1, 2, 3, 4] },
    { name: 'jitter', settings: at([25, 1], [25, 1]), times: [0, 50, 70, 130, 160], expected: [0, 1, 2, 3, 4] },
    { name: 'late start of a single stream', settings: at([25, 1], [25, 1]), times: [80, 120, 160], expected: [0, 1, 2] },
    { name: 'late start beside sound', settings: at([25, 1], [25, 1], false), times: [80, 120, 160],
        expected: [0, 0, 0, 1, 2] },
    { name: 'still picture', settings: at([10, 1], [25, 1]), times: [0], expected: [0] },
    { name: 'pictures without a time, once each', settings: at([25, 1], [25, 1]), times: [0, null, null],
        expected: [0, 1, 2] },
    { name: 'end repeats follow the last gaps', settings: at([25, 1], [25, 1]), times: [0, 120, 240, 360],
        expected: [0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3] },
    { name: 'end repeats: the middle of the last three', settings: at([25, 1], [25, 1]), times: [0, 120, 240, 280, 320],
        expected: [0, 0, 1, 1, 1, 2, 2, 3, 4] },
];

for (const c of cases) {
    test(`frame rate sync: ${c.name}`, () => {
        assert.deepEqual(shown(c.settings, c.times), c.expected);
    });
}

// 242 is what the ffmpeg tool (and ztmconvert -r 24) writes for 300 pictures
// of an FFV1 clip at 30000/1001.
test('frame rate sync: 300 pictures at 29.97/s make 242 frames at 24/s', () => {
    const sync = createFrameRateSync({ outputRate: { num: 24, den: 1 }, pictureRate: { num: 30000, den: 1001 } });
    let total = 0;
    for (let i = 0; i < 300; i++) {
        const copies = sync.place((i * 1001) / 30000);
        total += copies.previous + copies.current;
    }
    total += sync.copiesAtEnd();
    assert.equal(total, 242);
    assert.equal(sync.framesOut, total);
});

test('positions are nudged off the half way', () => {
    assert.ok(outputPosition(0.02, { num: 25, den: 1 }) > 0.5);
    assert.equal(outputPosition(0.04, { num: 25, den: 1 }), 1 + 2 ** -17);
});

test('a rate of zero is refused', () => {
    assert.throws(() => createFrameRateSync({ outputRate: { num: 0, den: 1 } }), RangeError);
});

test('rates as ztmconvert takes them, and as its summary shows them', () => {
    assert.deepEqual(parseRate('25'), { num: 25, den: 1 });
    assert.deepEqual(parseRate('12.5'), { num: 25, den: 2 });
    assert.deepEqual(parseRate('30000/1001'), { num: 30000, den: 1001 });
    for (const bad of ['', '0', '-5', 'abc', '25/0', '1/', '2.5/3']) {
        assert.equal(parseRate(bad), null, bad);
    }
    assert.equal(rateText({ num: 25, den: 1 }), '25');
    assert.equal(rateText({ num: 25, den: 2 }), '12.5');
    assert.equal(rateText({ num: 30000, den: 1001 }), '29.97');
});

test('times as ztmconvert takes them', () => {
    assert.equal(parseTime('12.5'), 12.5);
    assert.equal(parseTime('01:02'), 62);
    assert.equal(parseTime('1:00:02.5'), 3602.5);
    for (const bad of ['', '-1', 'x', '1:75']) {
        assert.equal(parseTime(bad), null, bad);
    }
});
