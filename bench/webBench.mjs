// The browser edition's speed (scripts/bench.sh -w): the WebAssembly encoder
// in Chromium beside the native ztmencode -t 1 on the demo clips, the page
// on raw frames beside it, the page beside the native ztmconvert on the demo
// mp4 and a 720p clip, and beside the browser's own decoding of them alone,
// runs taken in turn; then the picture at a moment: the first, one after a
// move of the slider, and redrawn after a setting changes.
//   node bench/webBench.mjs BUILD_DIR CLIP_DIR REPEATS
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { convertFile, openPage, startBrowser } from '../tests/support/browser.mjs';

const [buildDir, clipDir, repeatText] = process.argv.slice(2);
const repeats = Number(repeatText || 5);
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'ztm-webbench-'));
// Each clip five times over, so that a run lasts long enough to even out
// the machine's other work.
const passes = 5;
const clips = [
    { mode: 'ws', image: 2, name: 'city_ws_100.raw', frames: 100 * passes },
    { mode: 'fs', image: 1, name: 'city_fs_60.raw', frames: 60 * passes },
];
for (const clip of clips) {
    clip.file = path.join(scratch, clip.name);
    fs.writeFileSync(clip.file, Buffer.concat(Array(passes).fill(fs.readFileSync(path.join(clipDir, clip.name)))));
}
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor((values.length - 1) / 2)];
const best = (values) => Math.max(...values);

const session = await startBrowser();
const { page } = await openPage(session);
for (const clip of clips) {
    // The context sees the service worker's requests too.
    await session.context.route(`**/bench-${clip.mode}.raw`, (route) => route.fulfill({ body: fs.readFileSync(clip.file) }));
}

// One whole encode of a clip in the page's thread: frames per second.
function wasmRun(clip) {
    return page.evaluate(async ({ mode, image }) => {
        const { default: createEncoder } = await import('./ztmencoder.mjs');
        window.benchEncoder ||= await createEncoder();
        window.benchClips ||= {};
        window.benchClips[mode] ||= new Uint8Array(await (await fetch(`bench-${mode}.raw`)).arrayBuffer());
        const encoder = window.benchEncoder;
        const raw = window.benchClips[mode];
        const start = performance.now();
        encoder._beginRun(image, 1, 5);
        const size = encoder._pictureWidth() * encoder._pictureHeight();
        let frames = 0;
        for (let offset = 0; offset + size <= raw.length; offset += size, frames++) {
            encoder.HEAPU8.set(raw.subarray(offset, offset + size), encoder._pictureBuffer());
            encoder._encodePicture();
        }
        return frames / ((performance.now() - start) / 1000);
    }, { mode: clip.mode, image: clip.image });
}

function nativeRun(clip) {
    const start = process.hrtime.bigint();
    execFileSync(path.join(buildDir, 'ztmencode'), ['-i', clip.mode, '-t', '1', clip.file, path.join(scratch, 'out.ztm')]);
    return clip.frames / (Number(process.hrtime.bigint() - start) / 1e9);
}

console.log(`Encoder frames per second on the demo clips (each ${passes} times over), median (best) of ${repeats} runs taken in turn`);
console.log('mode   wasm in Chromium   native -t 1   wasm / native');
for (const clip of clips) {
    await wasmRun(clip);  // compiles and caches the clip
    const wasm = [];
    const native = [];
    for (let r = 0; r < repeats; r++) {
        wasm.push(await wasmRun(clip));
        native.push(nativeRun(clip));
    }
    console.log(`${clip.mode.padEnd(6)} ${median(wasm).toFixed(1).padStart(8)} (${best(wasm).toFixed(1)})` +
        `${median(native).toFixed(1).padStart(10)} (${best(native).toFixed(1)})   ${(median(wasm) / median(native)).toFixed(2)}`);
}

// The page on raw frames beside ztmencode -t 1, from the click on Convert to
// the summary, in a page opened fresh as a user's would be: 600 ws frames.
const rawFile = path.join(scratch, 'city_ws_600.raw');
fs.writeFileSync(rawFile, Buffer.concat(Array(6).fill(fs.readFileSync(path.join(clipDir, 'city_ws_100.raw')))));
async function rawPageRun() {
    const opened = await openPage(session);
    await opened.page.setInputFiles('#source', rawFile);
    const seconds = await opened.page.evaluate(() => new Promise((resolve) => {
        const summary = document.getElementById('summary');
        const start = performance.now();
        const observer = new MutationObserver(() => {
            if (summary.textContent !== '') {
                observer.disconnect();
                resolve((performance.now() - start) / 1000);
            }
        });
        observer.observe(summary, { childList: true, characterData: true, subtree: true });
        document.getElementById('convert').click();
    }));
    await opened.page.close();
    return 600 / seconds;
}
console.log();
console.log(`The page on 600 raw ws frames, click to summary, beside ztmencode -t 1, frames per second, median (best) of ${repeats} runs taken in turn`);
console.log('page            ztmencode -t 1  page / ztmencode');
{
    await rawPageRun();
    const pageFps = [];
    const nativeFps = [];
    for (let r = 0; r < repeats; r++) {
        pageFps.push(await rawPageRun());
        nativeFps.push(nativeRun({ mode: 'ws', file: rawFile, frames: 600 }));
    }
    console.log(`${median(pageFps).toFixed(1).padStart(6)} (${best(pageFps).toFixed(1)})` +
        `${median(nativeFps).toFixed(1).padStart(10)} (${best(nativeFps).toFixed(1)})   ${(median(pageFps) / median(nativeFps)).toFixed(2)}`);
}

// The page beside ztmconvert on the same videos, runs taken in turn: the
// page's time is its worker's run as the summary gives it (the modules
// loaded), ztmconvert's its whole process.
// A Y4M file needs no decoding on either side: there the page's own work is
// all that differs.
const y4mFile = path.join(scratch, 'city_1280x720_5s.y4m');
execFileSync('ffmpeg', ['-v', 'error', '-i', path.join(clipDir, 'city_1280x720_10s.mp4'), '-t', '5', '-an',
    '-f', 'yuv4mpegpipe', y4mFile]);
const videos = [
    { name: 'the demo mp4 (100 frames of 640x360 H.264)', file: path.resolve('demo/city_640x360_100.mp4') },
    { name: '10 s of 1280x720 H.264', file: path.join(clipDir, 'city_1280x720_10s.mp4') },
    { name: `5 s of 1280x720 Y4M (${Math.round(fs.statSync(y4mFile).size / 1e6)} MB)`, file: y4mFile },
];
// What the browser decodes: the same, and High 4:4:4 with its sound track.
const webCodecsVideos = [...videos.slice(0, 2),
    { name: '10 s of 1280x720 H.264 High 4:4:4 with AAC', file: path.join(clipDir, 'city_1280x720_10s_444.mp4') }];
function converterRun(file) {
    const start = process.hrtime.bigint();
    const result = spawnSync(path.join(buildDir, 'programs/ztmconvert/ztmconvert'), [file, path.join(scratch, 'out.ztm')],
        { encoding: 'utf8' });
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    const frames = Number(/(\d+) frames/.exec(result.stderr)[1]);
    return { frames, fps: frames / seconds };
}
// `looked`: converted as by a user who looked at the picture at the start
// first, once the page has made it and those one choice away (the
// conversion then takes the automatic tone's choice the moment made).
async function pageRun(file, { looked = false } = {}) {
    const opened = await openPage(session);
    if (looked) {
        await opened.page.setInputFiles('#source', file);
        await opened.page.waitForFunction(() => (document.getElementById('moment').dataset.prepared ?? '').split(' ').length === 9,
            null, { timeout: 120000 });
    }
    const said = await convertFile(opened.page, file, { chosen: looked });
    await opened.page.close();
    const frames = Number(/(\d+) frames/.exec(said.summary)[1]);
    return { frames, fps: frames / Number(/in ([\d.]+) s/.exec(said.summary)[1]) };
}
console.log();
console.log(`The page beside ztmconvert, frames per second, median (best) of ${repeats} runs taken in turn; ` +
    '"looked": the picture at the start shown first');
console.log('video                                        page            looked          ztmconvert      ' +
    'page / ztmconvert  looked / ztmconvert');
const fpsText = (values) => `${median(values).toFixed(1).padStart(6)} (${best(values).toFixed(1)})`.padEnd(16);
// One line of a table: the page at once and looked beside `limit()`'s
// frames per second, runs taken in turn, and the two ratios in columns of
// `widths`.
async function pageBeside(video, limit, widths) {
    const pageFps = [];
    const lookedFps = [];
    const limitFps = [];
    for (let r = 0; r < repeats; r++) {
        pageFps.push((await pageRun(video.file)).fps);
        lookedFps.push((await pageRun(video.file, { looked: true })).fps);
        limitFps.push(await limit());
    }
    console.log(`${video.name.padEnd(44)} ${fpsText(pageFps)}${fpsText(lookedFps)}${fpsText(limitFps)}` +
        `${(median(pageFps) / median(limitFps)).toFixed(2).padStart(widths[0])}  ` +
        `${(median(lookedFps) / median(limitFps)).toFixed(2).padStart(widths[1])}`);
}
for (const video of videos) {
    await pageRun(video.file);  // the converter module compiled and cached once
    await pageBeside(video, () => converterRun(video.file).fps, [17, 19]);
}

// The fair limit for the page: the browser decoding the same file alone.
// WebCodecs is fed the video's packets (as ffprobe finds them) with
// back-pressure, and each picture is copied out to a reused buffer and
// closed, nothing else. Frames per second from the first packet to the
// last picture.
function packetsOf(file) {
    const probe = (args) => JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-of', 'json',
        ...args, file], { encoding: 'utf8', maxBuffer: 1 << 28 }));
    const stream = probe(['-show_streams', '-show_data', '-show_entries', 'stream=extradata,width,height']).streams[0];
    const description = [...stream.extradata.matchAll(/^[0-9a-f]{8}: ((?:[0-9a-f]{2,4} ?)+)/gm)]
        .flatMap((line) => line[1].replaceAll(' ', '').match(/../g).map((byte) => parseInt(byte, 16)));
    const hex = (byte) => byte.toString(16).padStart(2, '0');
    const packets = probe(['-show_entries', 'packet=pts_time,pos,size,flags']).packets.map((packet) => ({
        offset: Number(packet.pos), size: Number(packet.size), key: packet.flags.startsWith('K'),
        timestamp: Math.round(Number(packet.pts_time) * 1e6),
    }));
    return { codec: `avc1.${hex(description[1])}${hex(description[2])}${hex(description[3])}`, description, packets };
}
async function decodeOnlyRun(page, file) {
    const { codec, description, packets } = packetsOf(file);
    await session.context.route('**/bench-decode.mp4', (route) => route.fulfill({ body: fs.readFileSync(file) }));
    const fps = await page.evaluate(async ({ codec, description, packets }) => {
        const bytes = new Uint8Array(await (await fetch('bench-decode.mp4')).arrayBuffer());
        let buffer = null;
        let frames = 0;
        let failure = null;
        let wake = null;
        const decoder = new VideoDecoder({
            async output(frame) {
                const size = frame.allocationSize();
                buffer = buffer && buffer.length >= size ? buffer : new Uint8Array(size);
                await frame.copyTo(buffer);
                frame.close();
                frames++;
                wake?.();
            },
            error(error) {
                failure = error;
                wake?.();
            },
        });
        decoder.configure({ codec, description: new Uint8Array(description), optimizeForLatency: false });
        const start = performance.now();
        for (const packet of packets) {
            while (decoder.decodeQueueSize > 8 && !failure) {
                await new Promise((resolve) => {
                    wake = resolve;
                });
            }
            decoder.decode(new EncodedVideoChunk({ type: packet.key ? 'key' : 'delta', timestamp: packet.timestamp,
                data: bytes.subarray(packet.offset, packet.offset + packet.size) }));
        }
        await decoder.flush();
        decoder.close();
        if (failure) {
            throw failure;
        }
        return frames / ((performance.now() - start) / 1000);
    }, { codec, description, packets });
    await session.context.unroute('**/bench-decode.mp4');
    return fps;
}
console.log();
console.log(`The page beside the browser's decoding alone, frames per second, median (best) of ${repeats} runs taken in turn`);
console.log('video                                        page            looked          decoding alone  ' +
    'page / decoding  looked / decoding');
{
    const decoding = await openPage(session);
    for (const video of webCodecsVideos) {
        await pageRun(video.file);
        await decodeOnlyRun(decoding.page, video.file);
        await pageBeside(video, () => decodeOnlyRun(decoding.page, video.file), [15, 17]);
    }
    await decoding.page.close();
}

// The fair limit on a Y4M file, which neither side decodes: the browser
// reading the chosen file alone, as the page reads it (windows of 16 MB,
// two on their way at a time), nothing else. Frames per second from the
// first request to the last window.
async function readOnlyRun(page, frames) {
    const milliseconds = await page.evaluate(async () => {
        const chosen = document.getElementById('bench-read').files[0];
        const windowBytes = 16 << 20;
        const start = performance.now();
        const onTheirWay = [];
        for (let offset = 0; offset < chosen.size || onTheirWay.length > 0;) {
            while (onTheirWay.length < 2 && offset < chosen.size) {
                onTheirWay.push(chosen.slice(offset, offset + windowBytes).arrayBuffer());
                offset += windowBytes;
            }
            await onTheirWay.shift();
        }
        return performance.now() - start;
    });
    return frames / (milliseconds / 1000);
}
console.log();
console.log(`The page beside the browser's reading alone, frames per second, median (best) of ${repeats} runs taken in turn`);
console.log('video                                        page            looked          reading alone   ' +
    'page / reading  looked / reading');
{
    const y4m = videos[2];
    const reading = await openPage(session);
    // An input of its own: the page's would make the moment's pictures.
    await reading.page.evaluate(() => {
        const input = document.createElement('input');
        input.type = 'file';
        input.id = 'bench-read';
        document.body.append(input);
    });
    await reading.page.setInputFiles('#bench-read', y4m.file);
    const { frames } = await pageRun(y4m.file);
    await readOnlyRun(reading.page, frames);
    await pageBeside(y4m, () => readOnlyRun(reading.page, frames), [14, 16]);
    await reading.page.close();
}

// The picture at a moment, redrawn after a setting changes: from the change
// to the picture drawn, the page's 150 ms wait for more changes included.
async function momentRedraw(opened, id, value) {
    return opened.page.evaluate(({ id, value }) => new Promise((resolve) => {
        const box = document.getElementById('moment');
        const start = performance.now();
        const observer = new MutationObserver(() => {
            const shows = box.dataset.shows && JSON.parse(box.dataset.shows);
            if (shows && shows.settings[id] === value && !box.hasAttribute('aria-busy')) {
                observer.disconnect();
                resolve(performance.now() - start);
            }
        });
        observer.observe(box, { attributes: true });
        const element = document.getElementById(id);
        element.value = value;
        element.dispatchEvent(new Event('input'));
    }), { id, value });
}
// From an action to the picture at `seconds` drawn.
async function momentAfter(page, act, seconds) {
    const start = await page.evaluate(() => performance.now());
    await act();
    await page.waitForFunction((seconds) => {
        const box = document.getElementById('moment');
        const shows = box.dataset.shows && JSON.parse(box.dataset.shows);
        return shows && shows.seconds === seconds && !box.hasAttribute('aria-busy');
    }, seconds, { timeout: 120000 });
    return (await page.evaluate(() => performance.now())) - start;
}
const slideTo = (page, seconds) => () => page.evaluate((seconds) => {
    const slider = document.getElementById('moment-time');
    slider.value = String(seconds);
    slider.dispatchEvent(new Event('input'));
}, seconds);
console.log();
console.log(`The picture at a moment of the 720p clip, ms, median (best) of ${repeats} fresh pages`);
{
    const first = [];
    const moved = [];
    for (let r = 0; r < repeats; r++) {
        const { page } = await openPage(session);
        first.push(await momentAfter(page, () => page.setInputFiles('#source', path.join(clipDir, 'city_1280x720_10s.mp4')), 0));
        // The slider's 150 ms wait for a pause included.
        moved.push(await momentAfter(page, slideTo(page, 5), 5));
        await page.close();
    }
    console.log(`the first, at 0 s, once the file is chosen ${median(first).toFixed(0).padStart(6)} (${Math.min(...first).toFixed(0)})`);
    console.log(`the slider moved to 5 s                  ${median(moved).toFixed(0).padStart(6)} (${Math.min(...moved).toFixed(0)})`);
}
console.log();
console.log(`The picture at a moment (5 s into the 720p clip) redrawn after a change, ms, median (best) of ${repeats}`);
{
    const opened = await openPage(session);
    await opened.page.setInputFiles('#source', path.join(clipDir, 'city_1280x720_10s.mp4'));
    await opened.page.waitForFunction(() => Number(document.getElementById('moment-time').max) > 0, null, { timeout: 120000 });
    await momentAfter(opened.page, slideTo(opened.page, 5), 5);
    for (const tone of ['recipe', 'linear', 'auto']) {
        await momentRedraw(opened, 'tone', tone);
        const times = [];
        for (let r = 0; r < repeats; r++) {
            // Brightness changes, the tone stays.
            times.push(await momentRedraw(opened, 'brightness', String((r + 1) / 100)));
        }
        const fastest = Math.min(...times);
        console.log(`tone ${tone.padEnd(8)} brightness ${median(times).toFixed(0).padStart(6)} (${fastest.toFixed(0)})`);
    }
    // The tone stays auto: a setting met for the first time at this moment
    // makes it try its candidates again (and a fit or an image scale the frames
    // again), unless the page has made that picture while the user looked; going
    // back and forth between two takes what the last runs kept.
    for (const [id, values, later] of [['dither', ['simple', ''], 'bayer4'], ['fit', ['pad', 'crop'], 'stretch'],
        ['image', ['fs', 'auto'], 'ws']]) {
        const first = await momentRedraw(opened, id, values[0]);
        const times = [];
        for (let r = 1; r <= repeats; r++) {
            times.push(await momentRedraw(opened, id, values[r % 2]));
        }
        await opened.page.waitForFunction((choice) => (document.getElementById('moment').dataset.prepared ?? '')
            .split(' ').includes(choice), `${id}=${later}`, { timeout: 120000 });
        const prepared = await momentRedraw(opened, id, later);
        console.log(`tone auto     ${id.padEnd(10)} ${first.toFixed(0).padStart(6)} the first time at once, ` +
            `${prepared.toFixed(0)} once the page had made it, ` +
            `${median(times).toFixed(0)} (${Math.min(...times).toFixed(0)}) back and forth`);
    }
    await opened.page.close();
}
await session.close();
fs.rmSync(scratch, { recursive: true, force: true });
