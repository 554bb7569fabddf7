// The page's frame timing (web/src/timing.js): a constant output rate with
// pictures repeated or dropped by their timestamps, and the rate and time
// words ztmconvert takes.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { createFrameTiming, parseRate, parseTime } from '../../web/src/timing.js';

// Copies per picture for pictures starting at `starts` (seconds), the last
// one lasting `lastDuration`.
function copies(rate, starts, lastDuration) {
    const timing = createFrameTiming(rate);
    return starts.map((start, i) => timing.copiesOf(start, i + 1 < starts.length ? starts[i + 1] : start + lastDuration));
}

const cases = [
    { name: 'same rate: one for one', rate: 25, starts: [0, 0.04, 0.08, 0.12], last: 0.04, expected: [1, 1, 1, 1] },
    { name: 'start time other than zero', rate: 25, starts: [10, 10.04, 10.08], last: 0.04, expected: [1, 1, 1] },
    { name: 'half the rate: every other picture', rate: 12.5, starts: [0, 0.04, 0.08, 0.12, 0.16, 0.2], last: 0.04,
        expected: [1, 0, 1, 0, 1, 0] },
    { name: 'double the rate: each picture twice', rate: 50, starts: [0, 0.04, 0.08], last: 0.04, expected: [2, 2, 2] },
    { name: 'a gap in the source repeats the picture before it', rate: 25, starts: [0, 0.04, 0.2, 0.24], last: 0.04,
        expected: [1, 4, 1, 1] },
    { name: 'a picture within one slot of the next is dropped', rate: 25, starts: [0, 0.04, 0.05, 0.08], last: 0.04,
        expected: [1, 0, 1, 1] },
    { name: '30000/1001 from 25: some pictures twice', rate: 30000 / 1001, starts: [0, 0.04, 0.08, 0.12, 0.16], last: 0.04,
        expected: [1, 1, 2, 1, 1] },
];

for (const c of cases) {
    test(`timing: ${c.name}`, () => {
        assert.deepEqual(copies(c.rate, c.starts, c.last), c.expected);
    });
}

test('timing: the output count is the covered time times the rate', () => {
    const timing = createFrameTiming(24);
    let total = 0;
    // 10 s of a 29.97 source
    const step = 1001 / 30000;
    for (let i = 0; i < 300; i++) {
        total += timing.copiesOf(i * step, (i + 1) * step);
    }
    assert.equal(total, Math.round(300 * step * 24));
    assert.equal(timing.slotsFilled, total);
});

test('timing: a rate of zero is refused', () => {
    assert.throws(() => createFrameTiming(0), RangeError);
});

test('rates as ztmconvert takes them', () => {
    assert.equal(parseRate('25'), 25);
    assert.equal(parseRate('12.5'), 12.5);
    assert.equal(parseRate('30000/1001'), 30000 / 1001);
    for (const bad of ['', '0', '-5', 'abc', '25/0', '1/']) {
        assert.equal(parseRate(bad), null, bad);
    }
});

test('times as ztmconvert takes them', () => {
    assert.equal(parseTime('12.5'), 12.5);
    assert.equal(parseTime('01:02'), 62);
    assert.equal(parseTime('1:00:02.5'), 3602.5);
    for (const bad of ['', '-1', 'x', '1:75']) {
        assert.equal(parseTime(bad), null, bad);
    }
});
