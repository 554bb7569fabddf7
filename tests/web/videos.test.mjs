// Videos of every kind users bring, converted by the page in Debian's
// Chromium (WebCodecs where the browser has the codec, FFmpeg's decoders
// in WebAssembly otherwise, and which one it was): the downloaded stream
// is the native ztmconvert's for the same file, byte for byte.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { convertFile, downloadStream, openPage, startBrowser } from '../support/browser.mjs';
import { codecTable, makeCodecClips } from '../support/codecTable.mjs';
import { repoDir, runSaying, scratchDir, ztmconvert } from '../support/nodeSupport.mjs';
import { makeClip, makeCutClip, makeDamagedClip, makeTrimmedClip, makeVideoClip, videoClips } from '../support/videoClips.mjs';

const dir = scratchDir('page-videos');
let session;

before(async () => {
    session = await startBrowser();
});

after(async () => {
    await session?.close();
});

// ztmconvert's stream and its summary line after "IN -> OUT: ".
function native(file, options = []) {
    const out = path.join(dir, `${path.basename(file)}.native.ztm`);
    const said = runSaying(ztmconvert, ['-q', '--score', ...options, file, out]).trim();
    return { stream: fs.readFileSync(out), summary: said.replace(/^ztmconvert: .*? -> [^:]*: /, '') };
}

// The time a run took is its own.
const untimed = (summary) => summary.replace(/ in \d+\.\d\d s,/, ' in … s,');

// Which decoder each should get: the browser's for 8-bit H.264 and VP9,
// FFmpeg's in the module for the rest.
const byTheBrowser = new Set(['phone-h264-aac.mp4', 'film-23976-mp3.mp4', 'web-vp9-opus.webm', 'turned-phone.mp4', 'tv-h264-aac.ts']);
const clips = Object.keys(videoClips).map((name) => ({ name, make: () => makeVideoClip(name, dir), browser: byTheBrowser.has(name) }));
// AV1, which only the browser decodes here: the page's FFmpeg has no AV1
// decoder, and reads the pictures' format from the file's av1C box.
clips.push({
    name: 'web-av1-opus.mp4',
    make: () => makeClip(path.join(dir, 'web-av1-opus.mp4'), ['-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=25:duration=1',
        '-f', 'lavfi', '-i', 'sine=frequency=440:duration=1', '-c:v', 'libaom-av1', '-cpu-used', '8', '-b:v', '200k',
        '-c:a', 'libopus', '-shortest']),
    browser: true,
});
// H.264 with full chroma (High 4:4:4, a screen recording) and with half
// (High 4:2:2, a camera's): the browser decodes them too, as FFmpeg does.
for (const [name, chroma] of [['screen-h264-444.mp4', 'yuv444p'], ['camera-h264-422.mov', 'yuv422p']]) {
    clips.push({
        name,
        make: () => makeClip(path.join(dir, name), ['-i', path.join(repoDir, 'demo', 'city_640x360_100.mp4'),
            '-f', 'lavfi', '-i', 'sine=frequency=440:duration=1', '-t', '1', '-r', '30000/1001', '-c:v', 'libx264',
            '-preset', 'veryfast', '-pix_fmt', chroma, '-c:a', 'aac', '-shortest']),
        browser: true,
    });
}
// The browser's decoder gives up at the cut; the page converts it again
// with FFmpeg's, which keeps what decodes.
clips.push({ name: 'cut.mp4 (damaged)', make: () => makeCutClip(dir), browser: false });
// The pictures before an edit list's start are decoded and not shown.
clips.push({ name: 'trimmed.mp4 (edit list)', make: () => makeTrimmedClip(dir), browser: true });
// The browser's decoder gives up at the damage; FFmpeg's conceals it as
// ztmconvert's does on one thread.
clips.push({ name: 'damaged.mp4', make: () => makeDamagedClip(dir), browser: false });
clips.push({ name: 'the demo mp4', make: () => path.join(repoDir, 'demo', 'city_640x360_100.mp4'), browser: true });

// Uncompressed 720p (Y4M, 41 MB), larger than the windows the page reads
// ahead while the worker converts: they come in any order.
clips.push({
    name: 'uncompressed-720p.y4m',
    make: () => makeClip(path.join(dir, 'uncompressed-720p.y4m'), ['-f', 'lavfi', '-i',
        'testsrc2=size=1280x720:rate=30000/1001', '-frames:v', '30', '-pix_fmt', 'yuv420p', '-f', 'yuv4mpegpipe']),
    browser: false,
});
// A header the demuxer cannot read, in the middle: the video ends there,
// and the summary says why.
clips.push({
    name: 'damaged-header.y4m (a read error)',
    make() {
        const bytes = fs.readFileSync(makeClip(path.join(dir, 'whole-header.y4m'), ['-f', 'lavfi', '-i',
            'testsrc2=size=320x180:rate=25', '-frames:v', '30', '-pix_fmt', 'yuv420p', '-f', 'yuv4mpegpipe']));
        let at = -1;
        for (let frame = 0; frame < 21; frame++) {
            at = bytes.indexOf('FRAME', at + 1);
        }
        bytes.write('XXXXX', at);
        const file = path.join(dir, 'damaged-header.y4m');
        fs.writeFileSync(file, bytes);
        return file;
    },
    says: /, 20 frames at 25 fps, .*, cut short by a read error \(Invalid data found when processing input\), fidelity/,
    browser: false,
});
// Two video streams: the larger is taken, and the summary says which.
clips.push({
    name: 'two-cameras.mkv',
    make: () => makeClip(path.join(dir, 'two-cameras.mkv'), ['-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=25:duration=1',
        '-f', 'lavfi', '-i', 'testsrc=size=640x360:rate=25:duration=1', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=1',
        '-map', '0:v', '-map', '1:v', '-map', '2:a', '-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p', '-c:a', 'aac']),
    browser: true,
});
// The codec table, each clip converted with one refinement loop (the
// decoding is what differs): the page's bytes are ztmconvert's.
codecTable.forEach((codec, i) => clips.push({
    name: `${codec.name} (${codec.file}, the codec table)`, make: () => makeCodecClips(dir)[i], query: '?image=ws&loops=1',
    options: ['-i', 'ws', '-l', '1'],
}));

for (const clip of clips) {
    test(`${clip.name}: the page's stream is ztmconvert's`, async () => {
        const file = clip.make();
        const { page } = await openPage(session, clip.query ?? '');
        const said = await convertFile(page, file);
        assert.equal(said.error, '', `the page said: ${said.error}`);
        const { target } = await downloadStream(page, path.join(dir, `${path.basename(file)}.page.ztm`));
        const expected = native(file, clip.options);
        assert.ok(fs.readFileSync(target).equals(expected.stream), 'the streams differ');
        assert.equal(untimed(said.summary.replace(/^.*? -> [^:]*: /, '')), untimed(expected.summary));
        if (clip.says) {
            assert.match(said.summary, clip.says);
        }
        if (clip.browser !== undefined) {
            assert.match(await page.textContent('#rate-note'), clip.browser ? /decoded by the browser/ : /decoded by FFmpeg/);
        }
        await page.close();
    });
}
