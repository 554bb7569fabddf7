// The page in Debian's Chromium (headless, through playwright-core), served
// from web/dist on 127.0.0.1, against the native programs:
// - raw grey frames: the downloaded stream is byte-identical to ztmencode's;
// - the demo mp4 and a WebM made here: well formed, ztmconvert's frame
//   count, and pictures close to ztmconvert's. The measure: the share of
//   pixels that differ between ztmdecode's pictures of the two streams, at
//   most 10 % (the two differ only in how the grey pictures are scaled;
//   measured about 5 % on the demo mp4);
// - the ZX81 picture the page shows for a frame is ztmdecode's picture;
// - a text file, an audio-only file and a cut mp4 each give their message,
//   and the page converts a good file afterwards;
// - Cancel stops the work and leaves no download;
// - the loops field has the encoder's range and default;
// - no request leaves 127.0.0.1; the page fits a phone's width.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { convertFile, downloadStream, openPage, startBrowser } from '../support/browser.mjs';
import { decodedPictures, repoDir, run, scratchDir, unpackClip, ztmconvert, ztmdecode, ztmencode } from '../support/nodeSupport.mjs';

const dir = scratchDir('page');
const demoMp4 = path.join(repoDir, 'demo', 'city_640x360_100.mp4');
let session;

before(async () => {
    session = await startBrowser();
});

after(async () => {
    await session?.close();
});

// Converts `file` in a fresh page opened with `query`; returns the page, the
// saved stream and what the page said.
async function convertInPage(file, query, streamName) {
    const opened = await openPage(session, query);
    const said = await convertFile(opened.page, file);
    assert.equal(said.error, '', `the page said: ${said.error}`);
    const { target, name } = await downloadStream(opened.page, path.join(dir, streamName));
    return { ...opened, said, stream: target, downloadName: name };
}

function onlyLocalRequests(requests) {
    const elsewhere = requests.filter((url) => !url.startsWith(session.address) && !url.startsWith('blob:') && !url.startsWith('data:'));
    assert.deepEqual(elsewhere, []);
}

const rawCases = [];
for (const dither of ['bayer8', 'bayer4', 'simple']) {
    rawCases.push({ image: 'ws', clip: 'city_ws_100', dither });
    rawCases.push({ image: 'fs', clip: 'city_fs_60', dither });
}

for (const c of rawCases) {
    test(`raw ${c.image} ${c.dither}: the downloaded stream is ztmencode's, byte for byte`, async () => {
        const clip = unpackClip(c.clip, dir);
        const native = path.join(dir, `native-${c.image}-${c.dither}.ztm`);
        run(ztmencode, ['-i', c.image, '-d', c.dither, clip, native]);
        const { page, stream, requests } = await convertInPage(clip, `?raw=1&image=${c.image}&dither=${c.dither}`,
            `raw-${c.image}-${c.dither}.ztm`);
        assert.ok(fs.readFileSync(stream).equals(fs.readFileSync(native)), 'stream differs from ztmencode\'s');
        onlyLocalRequests(requests);
        await page.close();
    });
}

function shareOfDifferentPixels(ours, theirs) {
    assert.equal(ours.length, theirs.length);
    let different = 0;
    let total = 0;
    ours.forEach((picture, frame) => {
        for (let i = 0; i < picture.length; i++) {
            different += picture[i] !== theirs[frame][i] ? 1 : 0;
        }
        total += picture.length;
    });
    return different / total;
}

function makeWebm() {
    const webm = path.join(dir, 'city-4x3.webm');
    // 4:3 so that auto picks fs, VP9, two seconds.
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', demoMp4, '-t', '2', '-vf', 'crop=480:360,scale=320:240',
        '-c:v', 'libvpx-vp9', '-deadline', 'realtime', '-cpu-used', '8', '-b:v', '400k', webm]);
    return webm;
}

function makeGappedWebm() {
    const webm = path.join(dir, 'city-gap.webm');
    // VP8 with a third of a second missing in the middle: the frame before
    // the gap fills it, as ztmconvert fills it.
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', demoMp4, '-t', '3', '-vf', "select='not(between(n,30,38))'",
        '-vsync', 'vfr', '-c:v', 'libvpx', '-deadline', 'realtime', '-cpu-used', '8', '-b:v', '500k', webm]);
    return webm;
}

function makeTurned() {
    const turned = path.join(dir, 'city-turned.mp4');
    // The same pictures with a quarter turn in the metadata: shown upright
    // they are portrait, so auto picks fs.
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', demoMp4, '-t', '2', '-c', 'copy', '-metadata:s:v:0', 'rotate=90', turned]);
    return turned;
}

const videoCases = [
    { name: 'demo mp4 (H.264)', file: () => demoMp4, image: 'ws', query: '' },
    { name: 'WebM (VP9, 4:3)', file: makeWebm, image: 'fs', query: '?dither=bayer4', args: ['-d', 'bayer4'] },
    { name: 'mp4 turned by its metadata', file: makeTurned, image: 'fs', query: '' },
    { name: 'WebM (VP8) with a gap in its timestamps', file: makeGappedWebm, image: 'ws', query: '' },
    { name: 'demo mp4 at 10 frames per second', file: () => demoMp4, image: 'ws', query: '?rate=10&dither=simple',
        args: ['-r', '10', '-d', 'simple'], rate: '10' },
    { name: 'demo mp4 from 1.5 s for 2 s, padded, brighter', file: () => demoMp4, image: 'fs',
        query: '?from=1.5&duration=2&image=fs&fit=pad&brightness=0.1&contrast=1.2',
        args: ['--from', '1.5', '--duration', '2', '-i', 'fs', '--fit', 'pad', '--brightness', '0.1', '--contrast', '1.2'],
        chosen: false },
];

for (const c of videoCases) {
    test(`${c.name}: well formed, ztmconvert's frame count, pictures close to ztmconvert's`, async () => {
        const file = c.file();
        const native = path.join(dir, `${c.name}.native.ztm`);
        run(ztmconvert, ['-q', ...(c.args || []), file, native]);
        const { page, stream, said, downloadName, requests } = await convertInPage(file, c.query, `${c.name}.ztm`);
        assert.equal(downloadName, `${path.basename(file).replace(/\.[^.]*$/, '')}.ztm`);
        assert.match(run(ztmdecode, ['--check', '-i', c.image, stream]), /well formed/);
        const ours = decodedPictures(stream, c.image, dir);
        const theirs = decodedPictures(native, c.image, dir);
        assert.equal(ours.length, theirs.length, 'frame count');
        const auto = c.chosen === false ? '' : ' \\(auto\\)';
        assert.match(said.summary, new RegExp(`: ${c.image}${auto}, ${ours.length} frames at ${c.rate || '25'} fps, ` +
            `${fs.statSync(stream).size} bytes in `));
        const share = shareOfDifferentPixels(ours, theirs);
        assert.ok(share <= 0.10, `${(share * 100).toFixed(1)} % of the pixels differ`);
        onlyLocalRequests(requests);
        await page.close();
    });
}

// The picture on the ZX81 canvas, as grey bytes.
async function shownPicture(page) {
    return page.$eval('#zx81-view', (canvas) => {
        const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        return Array.from({ length: data.length / 4 }, (_, i) => data[4 * i]);
    });
}

test('the ZX81 picture shown for a frame is ztmdecode\'s picture of that frame', async () => {
    const clip = unpackClip('city_fs_60', dir);
    const { page, stream } = await convertInPage(clip, '?raw=1&image=fs&dither=simple', 'shown.ztm');
    const pictures = decodedPictures(stream, 'fs', dir);
    // After the run the last frame is shown; then frames chosen on the
    // slider and stepped to with the keyboard.
    assert.deepEqual(await shownPicture(page), [...pictures[59]]);
    await page.$eval('#frame', (slider) => {
        slider.value = '17';
        slider.dispatchEvent(new Event('input'));
    });
    await page.waitForFunction(() => document.getElementById('frame-number').textContent.startsWith('frame 18 '));
    assert.deepEqual(await shownPicture(page), [...pictures[17]]);
    await page.focus('#play');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => document.getElementById('frame-number').textContent.startsWith('frame 20 '));
    assert.deepEqual(await shownPicture(page), [...pictures[19]]);
    assert.notDeepEqual(pictures[19], pictures[17]);
    await page.close();
});

test('bad files give their message and the page still converts a good file', async () => {
    const text = path.join(dir, 'notes.txt');
    fs.writeFileSync(text, 'This is a shopping list, not a video.\n');
    const audio = path.join(dir, 'tone.m4a');
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=1', '-c:a', 'aac', audio]);
    const cut = path.join(dir, 'cut.mp4');
    fs.writeFileSync(cut, fs.readFileSync(demoMp4).subarray(0, 150000));
    const { page } = await openPage(session);
    const cases = [
        { file: text, message: /“notes\.txt” is not a video file/ },
        { file: audio, message: /“tone\.m4a” has no video track/ },
        { file: cut, message: /“cut\.mp4” looks damaged or cut short/ },
    ];
    for (const c of cases) {
        const said = await convertFile(page, c.file);
        assert.match(said.error, c.message);
        assert.equal(said.summary, '');
        assert.equal(await page.isHidden('#download'), true);
        assert.equal(await page.isEnabled('#convert'), true);
    }
    const said = await convertFile(page, demoMp4);
    assert.equal(said.error, '');
    assert.match(said.summary, /100 frames/);
    assert.equal(await page.isVisible('#download'), true);
    await page.close();
});

test('Cancel stops the work and leaves no download', async () => {
    // Thirty refinement loops make the run long enough to cancel.
    const { page } = await openPage(session, '?loops=30');
    await page.setInputFiles('#source', demoMp4);
    await page.click('#convert');
    await page.waitForFunction(() => /^\d+ \/ 100 frames/.test(document.getElementById('status').textContent));
    await page.click('#cancel');
    assert.equal(await page.textContent('#status'), 'Cancelled.');
    assert.equal(await page.isEnabled('#convert'), true);
    assert.equal(await page.isEnabled('#cancel'), false);
    assert.equal(await page.isHidden('#download'), true);
    assert.equal(await page.getAttribute('#download', 'href'), null);
    assert.equal(await page.textContent('#summary'), '');
    // The worker is gone: no more progress after a round trip to the page.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
    assert.equal(await page.textContent('#status'), 'Cancelled.');
    await page.close();
});

test('the page fits a phone\'s width and its controls take keyboard focus', async () => {
    const { page } = await openPage(session);
    await page.setViewportSize({ width: 360, height: 740 });
    const widths = await page.evaluate(() => ({ page: document.documentElement.scrollWidth, window: window.innerWidth }));
    assert.ok(widths.page <= widths.window, `page ${widths.page} px wide in a ${widths.window} px window`);
    // Tab goes through the file input, the settings and Convert in order.
    const order = [];
    while (order.length < 30 && order[order.length - 1] !== 'convert') {
        await page.keyboard.press('Tab');
        order.push(await page.evaluate(() => document.activeElement.id));
    }
    const expected = ['source', 'raw', 'image', 'dither', 'fit', 'rate', 'from', 'duration', 'frames', 'loops',
        'brightness', 'contrast', 'gamma', 'convert'];
    assert.deepEqual(order.filter((id) => expected.includes(id)), expected);
    await page.close();
});

test('the loops field shows the encoder\'s range and default, or the value from the address', async () => {
    for (const c of [{ query: '', value: '5' }, { query: '?loops=30', value: '30' }]) {
        const { page } = await openPage(session, c.query);
        assert.deepEqual(await page.$eval('#loops', (input) => [input.min, input.max, input.value]), ['1', '30', c.value]);
        await page.close();
    }
});

test('wrong settings and a missing file give a message, and nothing starts', async () => {
    const cases = [
        { query: '?rate=abc', file: demoMp4, message: /^Rate is a number of frames per second/ },
        { query: '?loops=0', file: demoMp4, message: /^Loops must be between 1 and 30/ },
        { query: '?from=1:75', file: demoMp4, message: /^From is a time/ },
        { query: '', file: null, message: /^Choose a video first/ },
    ];
    for (const c of cases) {
        const { page } = await openPage(session, c.query);
        if (c.file) {
            await page.setInputFiles('#source', c.file);
        }
        await page.click('#convert');
        assert.match(await page.textContent('#error'), c.message, c.query);
        assert.equal(await page.isEnabled('#convert'), true);
        assert.equal(await page.isEnabled('#cancel'), false);
        assert.equal(await page.textContent('#status'), '');
        await page.close();
    }
});
