// The page offline, in Debian's Chromium: once its service worker controls
// the page, no request reaches the server; with the server gone the page
// still converts, and loads again, from the service worker's cache. The
// streams of raw grey frames are ztmencode's, byte for byte.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { convertFile, downloadStream, openPage, startBrowser } from '../support/browser.mjs';
import { repoDir, run, scratchDir, unpackClip, ztmencode } from '../support/nodeSupport.mjs';

const dir = scratchDir('offline');

// The first 12 frames of a demo clip and ztmencode's stream of them.
function clipAndStream(clip, image, dither) {
    const raw = path.join(dir, `${clip}.head.raw`);
    fs.writeFileSync(raw, fs.readFileSync(unpackClip(clip, dir)).subarray(0, 12 * 256 * (image === 'fs' ? 192 : 144)));
    const native = path.join(dir, `${clip}-${dither}.ztm`);
    run(ztmencode, ['-i', image, '-d', dither, raw, native]);
    return { raw, native };
}

// What the page asked of the server. Chromium itself asks now and then
// whether the service worker changed, a second after some of the moment's
// runs (seen with the automatic tone and another fit, with or without the
// pictures made ahead), and carries on from its cache when the server is
// gone; that request is the browser's, not the page's.
function askedOfServer(urls) {
    return urls.filter((url) => url !== '/offline.js');
}

async function convertsLikeZtmencode(page, clip, image, dither) {
    const { raw, native } = clipAndStream(clip, image, dither);
    const said = await convertFile(page, raw);
    assert.equal(said.error, '');
    const { target } = await downloadStream(page, path.join(dir, `page-${clip}-${dither}.ztm`));
    assert.ok(fs.readFileSync(target).equals(fs.readFileSync(native)), `${clip} ${dither}: stream differs from ztmencode's`);
}

test('once loaded the page asks nothing of the server, and converts with the server gone', async () => {
    const session = await startBrowser();
    const served = [];
    session.server.on('request', (request) => served.push(request.url));
    try {
        const { page } = await openPage(session, '?dither=bayer4');
        assert.ok(served.length > 0);
        const atLoad = served.length;
        await convertsLikeZtmencode(page, 'city_ws_100', 'ws', 'bayer4');
        // A video twice, with a run cancelled between them, all from the
        // cache (that no run starts a worker, the page's tests count). The
        // run after Cancel gives the same stream.
        const video = path.join(repoDir, 'demo', 'city_640x360_100.mp4');
        assert.equal((await convertFile(page, video)).error, '');
        const { target: before } = await downloadStream(page, path.join(dir, 'before-cancel.ztm'));
        await page.click('#convert');
        await page.waitForFunction(() => /^\d+ \/ 100 frames/.test(document.getElementById('status').textContent));
        await page.click('#cancel');
        assert.equal(await page.textContent('#status'), 'Cancelled.');
        assert.equal((await convertFile(page, video)).error, '');
        const { target: after } = await downloadStream(page, path.join(dir, 'after-cancel.ztm'));
        assert.ok(fs.readFileSync(after).equals(fs.readFileSync(before)), 'the run after Cancel differs');
        await page.waitForTimeout(2000);
        assert.deepEqual(askedOfServer(served.slice(atLoad)), []);

        session.stopServer();
        await page.selectOption('#dither', 'simple');
        await convertsLikeZtmencode(page, 'city_ws_100', 'ws', 'simple');
        // Loaded again, settings from the address and all, from the cache.
        await page.goto(`${session.address}?image=fs&dither=bayer8`);
        await page.waitForSelector('body[data-ready="true"]');
        assert.equal(await page.textContent('#error'), '');
        await convertsLikeZtmencode(page, 'city_fs_60', 'fs', 'bayer8');
        assert.deepEqual(askedOfServer(served.slice(atLoad)), []);
    } finally {
        await session.close();
    }
});
