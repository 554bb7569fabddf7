// The browser edition's speed (scripts/bench.sh -w): the WebAssembly encoder
// in Chromium beside the native ztmencode -t 1 on the demo clips, and the
// page beside the native ztmconvert on the demo mp4 and a 720p clip, runs
// taken in turn.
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

// The page beside ztmconvert on the same videos, runs taken in turn: the
// page's time is its worker's run as the summary gives it (the modules
// loaded), ztmconvert's its whole process.
const videos = [
    { name: 'the demo mp4 (100 frames of 640x360 H.264)', file: path.resolve('demo/city_640x360_100.mp4') },
    { name: '10 s of 1280x720 H.264', file: path.join(clipDir, 'city_1280x720_10s.mp4') },
];
function converterRun(file) {
    const start = process.hrtime.bigint();
    const result = spawnSync(path.join(buildDir, 'programs/ztmconvert/ztmconvert'), [file, path.join(scratch, 'out.ztm')],
        { encoding: 'utf8' });
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    const frames = Number(/(\d+) frames/.exec(result.stderr)[1]);
    return { frames, fps: frames / seconds };
}
async function pageRun(file) {
    const opened = await openPage(session);
    const said = await convertFile(opened.page, file);
    await opened.page.close();
    const frames = Number(/(\d+) frames/.exec(said.summary)[1]);
    return { frames, fps: frames / Number(/in ([\d.]+) s/.exec(said.summary)[1]) };
}
console.log();
console.log(`The page beside ztmconvert, frames per second, median (best) of ${repeats} runs taken in turn`);
console.log('video                                        page            ztmconvert      page / ztmconvert');
for (const video of videos) {
    await pageRun(video.file);  // the converter module compiled and cached once
    const pageFps = [];
    const nativeFps = [];
    for (let r = 0; r < repeats; r++) {
        pageFps.push((await pageRun(video.file)).fps);
        nativeFps.push(converterRun(video.file).fps);
    }
    console.log(`${video.name.padEnd(44)} ${median(pageFps).toFixed(1).padStart(6)} (${best(pageFps).toFixed(1)})` +
        `${median(nativeFps).toFixed(1).padStart(10)} (${best(nativeFps).toFixed(1)})   ${(median(pageFps) / median(nativeFps)).toFixed(2)}`);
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
console.log();
console.log(`The picture at a moment (5 s into the 720p clip) redrawn after a change, ms, median (best) of ${repeats}`);
{
    const opened = await openPage(session);
    await opened.page.setInputFiles('#source', path.join(clipDir, 'city_1280x720_10s.mp4'));
    await opened.page.waitForFunction(() => Number(document.getElementById('moment-time').max) > 0, null, { timeout: 120000 });
    await opened.page.evaluate(() => {
        const slider = document.getElementById('moment-time');
        slider.value = '5';
        slider.dispatchEvent(new Event('input'));
    });
    for (const tone of ['recipe', 'linear', 'auto']) {
        await momentRedraw(opened, 'tone', tone);
        const times = [];
        for (let r = 0; r < repeats; r++) {
            // Brightness changes, the tone stays.
            times.push(await momentRedraw(opened, 'brightness', String((r + 1) / 100)));
        }
        const fastest = Math.min(...times);
        console.log(`tone ${tone.padEnd(8)} ${median(times).toFixed(0).padStart(6)} (${fastest.toFixed(0)})`);
    }
    await opened.page.close();
}
await session.close();
fs.rmSync(scratch, { recursive: true, force: true });
