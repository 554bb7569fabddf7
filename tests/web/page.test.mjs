// The page in Debian's Chromium (headless, through playwright-core), served
// from web/dist on 127.0.0.1, against the native programs:
// - raw grey frames: the downloaded stream is byte-identical to ztmencode's;
// - the demo mp4 with the page's settings, a WebM, a turned mp4 and one
//   with a gap: ztmconvert's stream for the same settings, byte for byte,
//   and its summary line with --score, tone and fidelity included
//   (tests/web/videos.test.mjs holds the other kinds);
// - the ZX81 picture the page shows for a frame is ztmdecode's picture;
// - before converting, the picture at the slider's moment is ztmconvert
//   --at's, redrawn when a setting or the slider changes;
// - a text file and an audio-only file each give their message, a cut mp4
//   keeps what decodes, and the page converts a good file afterwards;
// - Cancel stops the work and leaves no download;
// - the loops field has the encoder's range and default;
// - no request leaves 127.0.0.1; the page fits a phone's width;
// - after a finished run, a setting the worker refuses or a video with
//   "raw grey frames" ticked only gives a message: the stream, its download
//   and the player stay;
// - the raw box follows the chosen file's name;
// - a word in the address the page does not know gets a message;
// - on a 600-frame stream, showing any frame plays at most 256 records and
//   shows ztmdecode's picture of it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { convertFile, downloadStream, openPage, startBrowser } from '../support/browser.mjs';
import { decodedPictures, repoDir, run, runSaying, scratchDir, unpackClip, ztmconvert, ztmdecode, ztmencode }
    from '../support/nodeSupport.mjs';
import { makeClip, makeDamagedClip, makeVideoClip } from '../support/videoClips.mjs';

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
async function convertInPage(file, query, streamName, { afterMoment = false } = {}) {
    const opened = await openPage(session, query);
    if (afterMoment) {
        // The moment at the start drawn first: the conversion is handed its
        // tone choice.
        await opened.page.setInputFiles('#source', file);
        await opened.page.waitForFunction(() => document.getElementById('moment').dataset.shows);
    }
    const said = await convertFile(opened.page, file, { chosen: afterMoment });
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
    { name: 'phone mp4 (29.97 fps, AAC) once its first moment is drawn', file: () => makeVideoClip('phone-h264-aac.mp4', dir),
        image: 'ws', query: '', rate: '29.97', afterMoment: true },
    { name: 'WebM (VP9, 4:3)', file: makeWebm, image: 'fs', query: '?dither=bayer4', args: ['-d', 'bayer4'] },
    { name: 'mp4 turned by its metadata', file: makeTurned, image: 'fs', query: '' },
    { name: 'WebM (VP8) with a gap in its timestamps', file: makeGappedWebm, image: 'ws', query: '' },
    { name: 'demo mp4 at 10 frames per second', file: () => demoMp4, image: 'ws', query: '?rate=10&dither=simple',
        args: ['-r', '10', '-d', 'simple'], rate: '10' },
    { name: 'demo mp4, 30 frames in linear light', file: () => demoMp4, image: 'ws', query: '?tone=linear&frames=30',
        args: ['--tone', 'linear', '-f', '30'] },
    // After the seek too the browser decodes it.
    { name: 'demo mp4 from 1.5 s for 2 s, padded, brighter', file: () => demoMp4, image: 'fs',
        query: '?from=1.5&duration=2&image=fs&fit=pad&brightness=0.1&contrast=1.2',
        args: ['--from', '1.5', '--duration', '2', '-i', 'fs', '--fit', 'pad', '--brightness', '0.1', '--contrast', '1.2'],
        chosen: false, browser: true },
];

for (const c of videoCases) {
    test(`${c.name}: ztmconvert's stream, byte for byte, and its summary`, async () => {
        const file = c.file();
        const native = path.join(dir, `${c.name}.native.ztm`);
        const nativeSummary = runSaying(ztmconvert, ['-q', '--score', ...(c.args || []), file, native]).trim();
        const { page, stream, said, downloadName, requests } = await convertInPage(file, c.query, `${c.name}.ztm`,
            { afterMoment: c.afterMoment });
        assert.equal(downloadName, `${path.basename(file).replace(/\.[^.]*$/, '')}.ztm`);
        assert.match(run(ztmdecode, ['--check', '-i', c.image, stream]), /well formed/);
        const ours = decodedPictures(stream, c.image, dir);
        const theirs = decodedPictures(native, c.image, dir);
        assert.equal(ours.length, theirs.length, 'frame count');
        const auto = c.chosen === false ? '' : ' \\(auto\\)';
        assert.match(said.summary, new RegExp(`: ${c.image}${auto}, ${ours.length} frames at ${c.rate || '25'} fps, ` +
            `${fs.statSync(stream).size} bytes in `));
        // The same line but for the names and the time.
        const told = (line) => line.replace(/^.*?\.ztm: /, '').replace(/ in \d+\.\d\d s, /, ' in - s, ');
        assert.match(said.summary, /, tone .*, fidelity \d/);
        assert.equal(told(said.summary), told(nativeSummary));
        assert.ok(fs.readFileSync(stream).equals(fs.readFileSync(native)), 'the stream differs from ztmconvert\'s');
        if (c.browser) {
            assert.match(await page.textContent('#rate-note'), /decoded by the browser/);
        }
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

test('bad files give their message, a cut one keeps what decodes, and the page still converts a good file', async () => {
    const text = path.join(dir, 'notes.txt');
    fs.writeFileSync(text, 'This is a shopping list, not a video.\n');
    const audio = path.join(dir, 'tone.m4a');
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=1', '-c:a', 'aac', audio]);
    const wav = path.join(dir, 'tone.wav');
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=1', wav]);
    const cut = path.join(dir, 'cut.mp4');
    fs.writeFileSync(cut, fs.readFileSync(demoMp4).subarray(0, 150000));
    const { page } = await openPage(session);
    const cases = [
        { file: text, message: /“notes\.txt” cannot be read as a video: it is not one, or it is damaged or cut short/ },
        { file: audio, message: /“tone\.m4a” has no video track/ },
        { file: wav, message: /“tone\.wav” has no video track/ },
    ];
    for (const c of cases) {
        const said = await convertFile(page, c.file);
        assert.match(said.error, c.message);
        assert.equal(said.summary, '');
        assert.equal(await page.isHidden('#download'), true);
        assert.equal(await page.isEnabled('#convert'), true);
    }
    // A cut file keeps what decodes, as ztmconvert does, and says what was lost.
    const kept = await convertFile(page, cut);
    assert.equal(kept.error, '');
    // (How many packets count as damaged depends on the decoder's threads:
    // ztmconvert's threaded decoder reports the cut twice.)
    assert.match(kept.summary, /: ws \(auto\), 21 frames at 25 fps, .*, [12] damaged packets?, fidelity [^,]*, flicker [^,]*$/);
    // The last summary stays until the next run starts: wait for the new one.
    await page.setInputFiles('#source', demoMp4);
    await page.click('#convert');
    await page.waitForFunction(() => /100 frames/.test(document.getElementById('summary').textContent)
        || document.getElementById('error').textContent !== '');
    assert.equal(await page.textContent('#error'), '');
    assert.equal(await page.isVisible('#download'), true);
    await page.close();
});

test('a run that fails or is cancelled after it started leaves the last stream: summary, download and player', async () => {
    const { page } = await openPage(session, '?frames=12');
    const first = await convertFile(page, demoMp4);
    assert.equal(first.error, '');
    const before = await resultOf(page);
    const native = path.join(dir, 'first-of-two.ztm');
    await downloadStream(page, native);

    // Nothing in the chosen part: found once the run has started.
    await page.fill('#from', '99999');
    const nothing = await convertFile(page, demoMp4);
    assert.match(nothing.error, /no frames in the chosen part/);
    assert.deepEqual({ ...(await resultOf(page)), status: before.status }, before);

    // A second run, cancelled once it converts.
    await page.fill('#from', '');
    await page.fill('#frames', '');
    await page.fill('#loops', '30');
    await page.click('#convert');
    await page.waitForFunction(() => /^\d+ \/ 100 frames/.test(document.getElementById('status').textContent));
    await page.click('#cancel');
    assert.equal(await page.textContent('#status'), 'Cancelled.');
    assert.equal(await page.textContent('#summary'), before.summary);
    const again = await downloadStream(page, path.join(dir, 'first-of-two-again.ztm'));
    assert.ok(fs.readFileSync(again.target).equals(fs.readFileSync(native)), 'the download changed');
    // Its player still shows its frames.
    await page.focus('#play');
    await page.keyboard.press('ArrowLeft');
    await page.waitForFunction(() => document.getElementById('frame-number').textContent === 'frame 11 / 12');
    assert.deepEqual(await shownPicture(page), [...decodedPictures(native, 'ws', dir)[10]]);
    await page.close();
});

test('Cancel stops the work and leaves no download; the worker stays for the next run', async () => {
    // Thirty refinement loops make the run long enough to cancel.
    const { page } = await openPage(session, '?loops=30');
    // Counts the workers the page starts from here on.
    await page.evaluate(() => {
        window.workersStarted = 0;
        const BrowserWorker = window.Worker;
        window.Worker = class extends BrowserWorker {
            constructor(...args) {
                super(...args);
                window.workersStarted++;
            }
        };
    });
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
    // The job is dropped: no more progress after a round trip to the page.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => resolve())));
    assert.equal(await page.textContent('#status'), 'Cancelled.');
    // The same worker converts next, once it has stopped the job.
    await page.fill('#loops', '1');
    await page.fill('#frames', '5');
    await page.click('#convert');
    await page.waitForFunction(() => !document.getElementById('convert').disabled);
    assert.equal(await page.textContent('#error'), '');
    assert.match(await page.textContent('#summary'), / 5 frames /);
    assert.equal(await page.evaluate(() => window.workersStarted), 0);
    await page.close();
});

// A canvas's pixels as grey bytes.
function canvasGrey(page, id) {
    return page.$eval(`#${id}`, (canvas) => {
        const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        return Array.from({ length: data.length / 4 }, (_, i) => data[4 * i]);
    });
}

// The views show ztmconvert --at's picture of the demo (or `video`) with
// `options`.
async function assertDemoMoment(page, at, options, what, video = demoMp4) {
    const png = path.join(dir, 'moment.png');
    run(ztmconvert, ['-q', '--at', at, '--preview', png, '--side-by-side', '--preview-scale', '1', ...options, video]);
    const grey = execFileSync('ffmpeg', ['-v', 'error', '-i', png, '-f', 'rawvideo', '-pix_fmt', 'gray', '-'], { maxBuffer: 1 << 24 });
    const half = (offset) => [...Array(144).keys()].flatMap((y) => [...grey.subarray((2 * y + offset) * 256, (2 * y + offset + 1) * 256)]);
    assert.deepEqual(await canvasGrey(page, 'moment-source'), half(0), what);
    assert.deepEqual(await canvasGrey(page, 'moment-zx81'), half(1), what);
}

test('before converting, the moment on the slider shows ztmconvert --at\'s pictures, redrawn on a change', async () => {
    const { page } = await openPage(session);
    await page.setInputFiles('#source', demoMp4);
    await page.waitForFunction(() => Number(document.getElementById('moment-time').max) > 3);
    await page.selectOption('#tone', 'linear');
    await page.selectOption('#dither', 'bayer4');
    await page.fill('#gamma', '0.8');
    // The keyboard moves the slider by 0.1 s.
    await page.focus('#moment-time');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.textContent('#moment-clock'), '0.20 s');
    // The second gamma filters and encodes the frames the first run kept.
    for (const gamma of ['0.8', '1.3']) {
        await page.fill('#gamma', gamma);
        await page.waitForFunction((gamma) => {
            const box = document.getElementById('moment');
            const shows = box.dataset.shows && JSON.parse(box.dataset.shows);
            return shows && shows.seconds === 0.2 && shows.settings.gamma === gamma && shows.settings.dither === 'bayer4'
                && shows.settings.tone === 'linear' && !box.hasAttribute('aria-busy');
        }, gamma);
        await assertDemoMoment(page, '0.2', ['--tone', 'linear', '-d', 'bayer4', '--gamma', gamma], `gamma ${gamma}`);
    }
    await page.close();
});

// After a seek: a phone's H.264 with AAC at 29.97 fps, a key frame every
// second, which the browser decodes; a damaged mp4, on which the browser's
// decoder gives up within the automatic tone's trial, so the moment is made
// again with FFmpeg's decoders.
const seekCases = [
    { name: 'a key frame every second', at: '3.3', decoder: 'the browser (WebCodecs)',
        file: () => makeClip(path.join(dir, 'keyframes-h264-aac.mp4'), ['-stream_loop', '1', '-i', demoMp4,
            '-f', 'lavfi', '-i', 'sine=frequency=440:duration=5', '-t', '5', '-r', '30000/1001', '-c:v', 'libx264',
            '-preset', 'veryfast', '-g', '30', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest']) },
    { name: 'damaged', at: '1.2', decoder: 'FFmpeg in WebAssembly', file: () => makeDamagedClip(dir) },
];
for (const c of seekCases) {
    test(`a moment after a seek (${c.name}) is decoded by ${c.decoder}, and is ztmconvert --at's picture`, async () => {
        const clip = c.file();
        const { page } = await openPage(session);
        await page.setInputFiles('#source', clip);
        await page.waitForFunction(() => Number(document.getElementById('moment-time').max) > 2);
        await page.evaluate((at) => {
            const slider = document.getElementById('moment-time');
            slider.value = at;
            slider.dispatchEvent(new Event('input'));
        }, c.at);
        await page.waitForFunction((at) => {
            const box = document.getElementById('moment');
            const shows = box.dataset.shows && JSON.parse(box.dataset.shows);
            return shows && shows.seconds === Number(at) && !box.hasAttribute('aria-busy');
        }, c.at);
        assert.equal(await page.getAttribute('#moment', 'data-decoder'), c.decoder);
        await assertDemoMoment(page, c.at, [], `at ${c.at} s`, clip);
        await page.close();
    });
}

test('the moment\'s pictures one choice away are made while the user looks, and shown at once when chosen', async () => {
    const { page } = await openPage(session);
    await page.setInputFiles('#source', demoMp4);
    await page.waitForFunction(() => Number(document.getElementById('moment-time').max) > 3);
    await page.fill('#brightness', '0.05');
    // The automatic tone tries its curves again for another dither.
    for (const [id, value, option] of [['dither', 'simple', '-d'], ['tone', 'linear', '--tone']]) {
        await page.waitForFunction((choice) => (document.getElementById('moment').dataset.prepared ?? '').split(' ').includes(choice),
            `${id}=${value}`, { timeout: 60000 });
        // Drawn by the change itself, without a run.
        const shows = await page.evaluate(({ id, value }) => {
            const element = document.getElementById(id);
            element.value = value;
            element.dispatchEvent(new Event('input'));
            const box = document.getElementById('moment');
            return { ...JSON.parse(box.dataset.shows).settings, busy: box.hasAttribute('aria-busy') };
        }, { id, value });
        assert.equal(shows[id], value);
        assert.equal(shows.busy, false);
        const dither = id === 'dither' ? [] : ['-d', 'simple'];
        await assertDemoMoment(page, '0', ['--brightness', '0.05', ...dither, option, value], `${id} ${value}`);
    }
    await page.close();
});

test('a choice picked while the second worker makes its picture waits for that picture', async () => {
    const { page } = await openPage(session);
    await page.setInputFiles('#source', demoMp4);
    // Picked as the second worker starts on it.
    const runs = await page.evaluate(() => new Promise((resolve, reject) => {
        setTimeout(() => reject(new Error('the second worker never made fit=pad')), 60000);
        const box = document.getElementById('moment');
        const observer = new MutationObserver(() => {
            if (box.dataset.preparing === 'fit=pad') {
                observer.disconnect();
                const before = box.dataset.runs;
                const fit = document.getElementById('fit');
                fit.value = 'pad';
                fit.dispatchEvent(new Event('input'));
                resolve({ before, after: box.dataset.runs, busy: box.hasAttribute('aria-busy') });
            }
        });
        observer.observe(box, { attributes: true, attributeFilter: ['data-preparing'] });
    }));
    assert.equal(runs.busy, true);
    await page.waitForFunction(() => {
        const box = document.getElementById('moment');
        return box.dataset.shows && JSON.parse(box.dataset.shows).settings.fit === 'pad' && !box.hasAttribute('aria-busy');
    }, null, { timeout: 60000 });
    // The first worker made no picture of its own for it.
    assert.equal(await page.getAttribute('#moment', 'data-runs'), runs.before);
    assert.equal(runs.after, runs.before);
    await assertDemoMoment(page, '0', ['--fit', 'pad'], 'fit pad');
    await page.close();
});

test('a video converted as soon as it is chosen has its moment drawn once the conversion ends', async () => {
    const { page } = await openPage(session);
    await page.setInputFiles('#source', demoMp4);
    await page.click('#convert');
    await page.waitForFunction(() => document.getElementById('moment-status').textContent
        === 'The picture comes once the conversion ends.');
    assert.equal(await page.isDisabled('#convert'), true, 'the conversion ended first');
    assert.equal(await page.getAttribute('#moment', 'data-shows'), null);
    await page.waitForFunction(() => {
        const box = document.getElementById('moment');
        return !document.getElementById('convert').disabled && box.dataset.shows && !box.hasAttribute('aria-busy');
    });
    assert.match(await page.textContent('#summary'), / 100 frames /);
    assert.equal(await page.textContent('#moment-status'), '');
    assert.equal(JSON.parse(await page.getAttribute('#moment', 'data-shows')).seconds, 0);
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
    const expected = ['source', 'raw', 'image', 'dither', 'tone', 'fit', 'rate', 'from', 'duration', 'frames', 'loops',
        'brightness', 'contrast', 'gamma', 'convert'];
    assert.deepEqual(order.filter((id) => expected.includes(id)), expected);
    await page.close();
});

test('the loops field shows the encoder\'s range and default, or the value from the address', async () => {
    for (const c of [{ query: '', value: '5' }, { query: '?loops=30', value: '30' }]) {
        const { page } = await openPage(session, c.query);
        assert.deepEqual(await page.$eval('#loops', (input) => [input.title, input.value]),
            ['Refinement loops per frame, 1 to 30', c.value]);
        await page.close();
    }
});

// The worker checks the settings, in ztmconvert's words.
test('wrong settings and a missing file give a message, and nothing starts', async () => {
    const cases = [
        { query: '?rate=abc', file: demoMp4, message: /rate/i },
        { query: '?loops=0', file: demoMp4, message: /loops/i },
        { query: '?from=1:75', file: demoMp4, message: /time|from/i },
        // A NUL does not end the text early.
        { query: '?rate=25%00junk', file: demoMp4, message: /rate/i },
        { query: '', file: null, message: /^Choose a video first/ },
    ];
    for (const c of cases) {
        const { page } = await openPage(session, c.query);
        if (c.file) {
            await page.setInputFiles('#source', c.file);
        }
        await page.click('#convert');
        await page.waitForFunction(() => document.getElementById('error').textContent !== '');
        assert.match(await page.textContent('#error'), c.message, c.query);
        assert.equal(await page.isEnabled('#convert'), true);
        assert.equal(await page.isEnabled('#cancel'), false);
        assert.equal(await page.textContent('#status'), '');
        await page.close();
    }
});

// The first `frames` frames of a demo clip, as a raw file.
function clipHead(clip, frames, image) {
    const target = path.join(dir, `${clip}-${frames}.raw`);
    const size = 256 * (image === 'fs' ? 192 : 144);
    fs.writeFileSync(target, fs.readFileSync(unpackClip(clip, dir)).subarray(0, frames * size));
    return target;
}

// What the page shows of its last stream.
function resultOf(page) {
    return page.evaluate(() => {
        const text = (id) => document.getElementById(id).textContent;
        const link = document.getElementById('download');
        return { summary: text('summary'), rateNote: text('rate-note'), frame: text('frame-number'), status: text('status'),
            download: link.href, hidden: link.hidden, player: document.getElementById('frame').disabled };
    });
}

// A short piece of the demo video in another container, named .raw so that
// the raw box ticks itself.
function containerAsRaw(ext, args) {
    const file = path.join(dir, `city.${ext}`);
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-i', demoMp4, '-t', '0.2', '-an', ...args, file]);
    return { name: `city-${ext}.raw`, mimeType: 'application/octet-stream', buffer: fs.readFileSync(file) };
}

const notRaw = (name, container) => `“${name}” is not raw grey frames but a video (${container}): untick “raw grey frames”`;
const keptCases = [
    { name: 'loops 99 (the worker refuses it)', fill: { loops: '99' }, message: /\S/ },
    { name: 'raw ticked by hand for an mp4', file: () => demoMp4, tick: true, message: notRaw('city_640x360_100.mp4', 'MP4/MOV') },
    ...[
        ['mkv', ['-c', 'copy'], 'Matroska/WebM'],
        ['avi', ['-c', 'copy'], 'AVI'],
        ['ts', ['-c', 'copy'], 'MPEG-TS'],
        ['mpg', ['-c:v', 'mpeg2video'], 'MPEG-PS'],
        ['ogv', ['-c:v', 'libtheora'], 'Ogg'],
        ['flv', ['-c', 'copy'], 'FLV'],
        ['gif', [], 'GIF'],
    ].map(([ext, args, container]) => ({
        name: `${container} named .raw`, file: () => containerAsRaw(ext, args), message: notRaw(`city-${ext}.raw`, container),
    })),
    { name: 'raw frames with settings that cannot apply to them', fill: { from: '5', rate: '10', brightness: '0.9' },
        message: 'Raw grey frames go to the encoder as they are: rate, from and brightness cannot apply to them.' },
    // Needs the worker that checks every setting before 'start'.
    { name: 'a rate the worker refuses, for a video', file: () => demoMp4, fill: { rate: 'abc' }, message: /rate/i },
];

for (const c of keptCases) {
    test(`after a finished run, ${c.name} only gives a message: the stream, its download and the player stay`, async () => {
        const clip = clipHead('city_ws_100', 12, 'ws');
        const native = path.join(dir, 'kept-native.ztm');
        run(ztmencode, [clip, native]);
        const { page, stream } = await convertInPage(clip, '', 'kept.ztm');
        assert.ok(fs.readFileSync(stream).equals(fs.readFileSync(native)));
        await page.focus('#play');
        await page.keyboard.press('ArrowLeft');
        const before = await resultOf(page);
        assert.equal(before.frame, 'frame 11 / 12');

        await page.setInputFiles('#source', c.file ? c.file() : clip);
        if (c.tick) {
            await page.check('#raw');
        }
        for (const [id, text] of Object.entries(c.fill || {})) {
            await page.fill(`#${id}`, text);
        }
        await page.click('#convert');
        // A run that started would have cleared the summary.
        await page.waitForFunction(() => document.getElementById('error').textContent !== ''
            || document.getElementById('summary').textContent === '');
        const said = await page.textContent('#error');
        if (typeof c.message === 'string') {
            assert.ok(said.startsWith(c.message), said);
        } else {
            assert.match(said, c.message);
        }
        assert.deepEqual(await resultOf(page), before);
        assert.equal(await page.isEnabled('#convert'), true);
        assert.equal(await page.isEnabled('#cancel'), false);
        const again = await downloadStream(page, path.join(dir, 'kept-again.ztm'));
        assert.ok(fs.readFileSync(again.target).equals(fs.readFileSync(native)), 'the download changed');
        await page.focus('#play');
        await page.keyboard.press('ArrowLeft');
        await page.waitForFunction(() => document.getElementById('frame-number').textContent === 'frame 10 / 12');
        assert.deepEqual(await shownPicture(page), [...decodedPictures(native, 'ws', dir)[9]]);
        await page.close();
    });
}

test('the raw box follows the chosen file\'s name, and a raw file that only looks like one converts', async () => {
    const { page } = await openPage(session, '?raw=1');
    const cases = [['clip.mp4', false], ['clip.raw', true], ['notes.txt', false], ['clip.GREY', true], ['clip.gray', true],
        ['clip.raw.mp4', false]];
    for (const [name, ticked] of cases) {
        await page.setInputFiles('#source', { name, mimeType: 'application/octet-stream', buffer: Buffer.alloc(64) });
        assert.equal(await page.isChecked('#raw'), ticked, name);
    }
    // Grey level 0x47 everywhere: sync bytes a transport stream packet apart,
    // but no transport stream.
    const flat = path.join(dir, 'flat.raw');
    fs.writeFileSync(flat, Buffer.alloc(2 * 256 * 144, 0x47));
    const native = path.join(dir, 'flat-native.ztm');
    run(ztmencode, [flat, native]);
    const said = await convertFile(page, flat);
    assert.equal(said.error, '');
    const { target } = await downloadStream(page, path.join(dir, 'flat.ztm'));
    assert.ok(fs.readFileSync(target).equals(fs.readFileSync(native)));
    await page.close();
});

test('a word in the address the page does not know gets a message, and Convert refuses until it is set', async () => {
    const cases = [
        { query: '?image=fs&dither=bayer4&raw=0&rate=12.5&tone=linear', message: /^$/,
            values: { image: 'fs', dither: 'bayer4', rate: '12.5', tone: 'linear' } },
        { query: '?image=fs&image=ws', message: /^$/, values: { image: 'fs' } },
        { query: '?tone=flat', message: /^The address has tone=flat: tone is one of auto, linear, recipe\.$/, values: { dither: '', tone: 'auto' } },
        { query: '?image=xx', message: /^The address has image=xx: image is one of auto, ws, fs\.$/, values: { image: 'auto' } },
        { query: '?dither=floyd&fit=pad', message: /dither=floyd: dither is one of bayer8, bayer4, simple/, values: { fit: 'pad' } },
        { query: '?imgae=fs', message: /“imgae”, which is not a setting/, values: { image: 'auto' } },
        { query: '?raw=yes&loops=7', message: /raw=yes: raw is 1 or 0/, values: { loops: '7' } },
    ];
    for (const c of cases) {
        const { page } = await openPage(session, c.query);
        assert.match(await page.textContent('#error'), c.message, c.query);
        for (const [id, value] of Object.entries(c.values)) {
            assert.equal(await page.inputValue(`#${id}`), value, `${c.query}: ${id}`);
        }
        await page.close();
    }
    const { page } = await openPage(session, '?image=xx');
    await page.setInputFiles('#source', demoMp4);
    await page.click('#convert');
    assert.match(await page.textContent('#error'), /^The address has image=xx/);
    assert.equal(await page.textContent('#status'), '');
    await page.selectOption('#image', 'fs');
    const said = await convertFile(page, demoMp4);
    assert.equal(said.error, '');
    assert.match(said.summary, /: fs, /);
    await page.close();
});

test('on a 600-frame stream, showing a frame plays at most 256 records and shows ztmdecode\'s picture', async () => {
    const long = path.join(dir, 'city-600.raw');
    fs.writeFileSync(long, Buffer.concat(Array(6).fill(fs.readFileSync(unpackClip('city_ws_100', dir)))));
    const native = path.join(dir, 'long-native.ztm');
    run(ztmencode, ['-d', 'simple', '-l', '1', long, native]);
    const { page, stream } = await convertInPage(long, '?dither=simple&loops=1', 'long.ztm');
    assert.ok(fs.readFileSync(stream).equals(fs.readFileSync(native)));
    const pictures = decodedPictures(native, 'ws', dir);
    assert.equal(pictures.length, 600);
    // Jumps on the slider back and forth over checkpoints, and steps back
    // across one with the keyboard.
    const moves = [{ to: 300 }, { to: 10 }, { to: 511 }, { to: 512 }, { key: 'ArrowLeft', to: 511 }, { to: 599 },
        { to: 256 }, { key: 'ArrowLeft', to: 255 }, { to: 0 }];
    await page.focus('#play');
    for (const move of moves) {
        const before = await page.evaluate(() => window.ztmPlayedRecords);
        if (move.key) {
            await page.keyboard.press(move.key);
        } else {
            await page.$eval('#frame', (slider, to) => {
                slider.value = String(to);
                slider.dispatchEvent(new Event('input'));
            }, move.to);
        }
        await page.waitForFunction((to) => document.getElementById('frame-number').textContent === `frame ${to + 1} / 600`, move.to);
        const played = (await page.evaluate(() => window.ztmPlayedRecords)) - before;
        assert.ok(played >= 1 && played <= 256, `${played} records played to show frame ${move.to}`);
        assert.deepEqual(await shownPicture(page), [...pictures[move.to]], `frame ${move.to}`);
    }
    await page.close();
});

// The page's side of its talk with the worker, against a stand-in that
// sends what it is given: the settings go as the text in their boxes; a
// restart voids the records before it; 'done' with damaged packets, and an
// error after 'start', show as they should.
test('the page follows the worker\'s messages: start, records, restart, done, error', async () => {
    const clip = clipHead('city_ws_100', 12, 'ws');
    const native = path.join(dir, 'flow-native.ztm');
    run(ztmencode, [clip, native]);
    const bytes = fs.readFileSync(native);
    const sizes = Array.from({ length: 12 }, (_, k) => (k === 0 ? 1024 : 0) + 768);
    const start = { type: 'start', image: 'ws', chosen: true, width: 256, height: 144, expected: 12,
        rate: { num: 30000, den: 1001 }, rateText: '29.97', ownRate: false };
    const records = (from, to) => ({ type: 'records', frames: to, seconds: 0.5,
        bytes: [...bytes.subarray(sizes.slice(0, from).reduce((a, b) => a + b, 0), sizes.slice(0, to).reduce((a, b) => a + b, 0))],
        sizes: sizes.slice(from, to) });
    const cases = [
        { name: 'restart and damaged packets', script: [start, records(0, 5), { type: 'restart' }, records(0, 7), records(7, 12),
            { type: 'done', frames: 12, seconds: 1.5, summary: `ws (auto), 12 frames at 29.97 fps, ${bytes.length} bytes in 1.50 s, ` +
                'tone auto (power 2.8, contrast 1.25, simple), 2 damaged packets, fidelity 2.20 dB (P10 2.11 dB), flicker 0.69 %' }],
        summary: `film.mp4 -> film.ztm: ws (auto), 12 frames at 29.97 fps, ${bytes.length} bytes in 1.50 s, ` +
            'tone auto (power 2.8, contrast 1.25, simple), 2 damaged packets, fidelity 2.20 dB (P10 2.11 dB), flicker 0.69 %',
        rateNote: 'A player must show it at 29.97 frames per second (the video\'s rate).', error: '' },
        { name: 'error after start', script: [start, records(0, 5), { type: 'error', message: 'The file ends too soon.' }],
            summary: '', rateNote: '', error: 'The file ends too soon.' },
    ];
    for (const c of cases) {
        const { page } = await openPage(session, '?rate=%2029.97%20&gamma=1.2');
        // In place before the page's own code, which starts a worker ahead.
        await page.addInitScript((script) => {
            window.workerSaw = [];
            window.Worker = class {
                constructor(url) {
                    this.url = String(url);
                }
                postMessage(message) {
                    // Only the conversion worker's jobs: not the moment's.
                    if (!this.url.endsWith('/worker.js') || message.type === 'stop') {
                        return;
                    }
                    window.workerSaw.push({ name: message.file.name, raw: message.raw, settings: message.settings });
                    (async () => {
                        for (const data of script) {
                            await new Promise((resolve) => setTimeout(resolve, 0));
                            if (data.type === 'records') {
                                data.bytes = new Uint8Array(data.bytes);
                            }
                            this.onmessage({ data: { job: message.job, ...data } });
                        }
                    })();
                }
                terminate() {}
            };
        }, c.script);
        await page.reload();
        await page.waitForSelector('body[data-ready="true"]');
        await page.setInputFiles('#source', { name: 'film.mp4', mimeType: 'video/mp4', buffer: fs.readFileSync(demoMp4) });
        await page.click('#convert');
        await page.waitForFunction(() => !document.getElementById('convert').disabled);
        assert.deepEqual(await page.evaluate(() => window.workerSaw), [{ name: 'film.mp4', raw: false, settings: {
            image: 'auto', dither: '', tone: 'auto', fit: 'crop', rate: '29.97', from: '', duration: '', frames: '', loops: '5',
            brightness: '0', contrast: '1', gamma: '1.2' } }], c.name);
        assert.equal(await page.textContent('#summary'), c.summary, c.name);
        assert.equal(await page.textContent('#rate-note'), c.rateNote, c.name);
        assert.equal(await page.textContent('#error'), c.error, c.name);
        if (c.summary) {
            const { target } = await downloadStream(page, path.join(dir, 'flow.ztm'));
            assert.ok(fs.readFileSync(target).equals(bytes), `${c.name}: the records before the restart stayed`);
            assert.deepEqual(await shownPicture(page), [...decodedPictures(native, 'ws', dir)[11]]);
        } else {
            assert.equal(await page.isHidden('#download'), true, c.name);
            assert.equal(await page.textContent('#status'), '', c.name);
        }
        await page.close();
    }
});
