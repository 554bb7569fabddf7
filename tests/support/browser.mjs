// Debian's Chromium driven by playwright-core (never a downloaded browser),
// headless, against web/dist served on 127.0.0.1.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { chromium } from 'playwright-core';

import { serve } from '../../web/serve.mjs';
import { repoDir } from './nodeSupport.mjs';

export const distDir = path.join(repoDir, 'web', 'dist');

export async function startBrowser() {
    if (!fs.existsSync(path.join(distDir, 'index.html'))) {
        throw new Error('web/dist is not built: run scripts/web.sh --build-only');
    }
    const server = await serve(distDir, 0);
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'ztm-chromium-'));
    // A fresh profile folder each time (playwright's form of --user-data-dir).
    const context = await chromium.launchPersistentContext(profile, {
        executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
        headless: true,
        acceptDownloads: true,
        args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
            '--disable-component-update', '--disable-sync', '--no-first-run'],
    });
    const address = `http://127.0.0.1:${server.address().port}/`;
    return {
        context,
        address,
        server,
        // Ends the server and the connections the browser keeps open to it.
        stopServer() {
            server.close();
            server.closeAllConnections();
        },
        async close() {
            await context.close();
            server.close();
            fs.rmSync(profile, { recursive: true, force: true });
        },
    };
}

// A fresh page at the address with `query`, its requests recorded.
export async function openPage(session, query = '') {
    const page = await session.context.newPage();
    const requests = [];
    page.on('request', (request) => requests.push(request.url()));
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.goto(session.address + query);
    await page.waitForSelector('body[data-ready="true"]');
    return { page, requests, errors };
}

// Chooses `file` (unless it is `chosen` already), converts, and waits for
// the run to end in a summary or an error message (the last run's summary
// stays until a new one replaces it).
export async function convertFile(page, file, { timeout = 120000, chosen = false } = {}) {
    if (!chosen) {
        await page.setInputFiles('#source', file);
    }
    await page.click('#convert');
    await page.waitForFunction(() => !document.getElementById('convert').disabled
        && (document.getElementById('summary').textContent !== '' || document.getElementById('error').textContent !== ''),
    null, { timeout });
    return {
        summary: await page.textContent('#summary'),
        error: await page.textContent('#error'),
    };
}

// Saves the stream the download link offers.
export async function downloadStream(page, target) {
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
    await download.saveAs(target);
    return { target, name: download.suggestedFilename() };
}
