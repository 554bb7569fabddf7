// The README's picture of the page: the demo video converted in headless
// Chromium, a frame chosen on the player.
//   node web/screenshot.mjs [OUT.png]   (web/dist built by scripts/web.sh)
import path from 'node:path';

import { convertFile, openPage, startBrowser } from '../tests/support/browser.mjs';

const out = path.resolve(process.argv[2] || 'docs/web-page.png');
const session = await startBrowser();
const { page } = await openPage(session);
await page.setViewportSize({ width: 1000, height: 1100 });
const said = await convertFile(page, path.resolve('demo/city_640x360_100.mp4'));
if (said.error) {
    throw new Error(said.error);
}
await page.$eval('#frame', (slider) => {
    slider.value = '42';
    slider.dispatchEvent(new Event('input'));
});
await page.waitForFunction(() => document.getElementById('frame-number').textContent.startsWith('frame 43 '));
// The picture at the start, drawn once the conversion has ended.
await page.waitForFunction(() => {
    const box = document.getElementById('moment');
    return box.dataset.shows && !box.hasAttribute('aria-busy');
});
// The source view keeps the last source picture, as scaled.
await page.screenshot({ path: out, fullPage: true });
await session.close();
console.log(`Saved ${out}`);
