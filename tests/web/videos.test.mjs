// Videos of every kind users bring, converted by the page in Debian's
// Chromium (WebCodecs where the browser has the codec, FFmpeg's decoders
// in WebAssembly otherwise): the downloaded stream is the native
// ztmconvert's for the same file, byte for byte.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { convertFile, downloadStream, openPage, startBrowser } from '../support/browser.mjs';
import { repoDir, run, scratchDir, ztmconvert } from '../support/nodeSupport.mjs';
import { makeCutClip, makeVideoClip, videoClips } from '../support/videoClips.mjs';

const dir = scratchDir('page-videos');
let session;

before(async () => {
    session = await startBrowser();
});

after(async () => {
    await session?.close();
});

function nativeStream(file, options = []) {
    const out = path.join(dir, `${path.basename(file)}.native.ztm`);
    run(ztmconvert, ['-q', ...options, file, out]);
    return fs.readFileSync(out);
}

const clips = Object.keys(videoClips).map((name) => ({ name, make: () => makeVideoClip(name, dir) }));
clips.push({ name: 'cut.mp4 (damaged)', make: () => makeCutClip(dir) });
clips.push({ name: 'the demo mp4', make: () => path.join(repoDir, 'demo', 'city_640x360_100.mp4') });

for (const clip of clips) {
    test(`${clip.name}: the page's stream is ztmconvert's`, async () => {
        const file = clip.make();
        const { page } = await openPage(session);
        const said = await convertFile(page, file);
        assert.equal(said.error, '', `the page said: ${said.error}`);
        const { target } = await downloadStream(page, path.join(dir, `${path.basename(file)}.page.ztm`));
        assert.ok(fs.readFileSync(target).equals(nativeStream(file)), 'the streams differ');
        await page.close();
    });
}
