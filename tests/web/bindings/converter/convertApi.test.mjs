// ztmconvert's conversion library in WebAssembly (scripts/wasm.sh builds
// ztmconverter.mjs), driven in node as the page's worker drives it
// (web/src/conversion.js), with FFmpeg's decoders in the module: the same
// stream, byte for byte, as the native ztmconvert for the same file and
// settings, and the same summary line as its with --score; settings
// checked with ztmconvert's words.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { loadConverter } from '../../../../web/src/conversion.js';
import { decodedPictures, run, runSaying, scratchDir, wasmDir, ztmconvert } from '../../../support/nodeSupport.mjs';
import { makeCutClip, makeVideoClip, videoClips } from '../../../support/videoClips.mjs';

const { default: factory } = await import(path.join(wasmDir, 'ztmconverter.mjs'));
const converter = await loadConverter(factory, { wasmBinary: fs.readFileSync(path.join(wasmDir, 'ztmconverter.wasm')) });
const dir = scratchDir('convert-api');
const demoMp4 = path.join(path.dirname(wasmDir), 'demo', 'city_640x360_100.mp4');

function fileInput(file) {
    const fd = fs.openSync(file, 'r');
    const size = fs.fstatSync(fd).size;
    return {
        name: path.basename(file),
        size,
        read(offset, count) {
            const piece = Buffer.alloc(Math.max(0, Math.min(count, size - offset)));
            fs.readSync(fd, piece, 0, piece.length, offset);
            return piece;
        },
        close: () => fs.closeSync(fd),
    };
}

const noSettings = { image: '', fit: '', rate: '', from: '', duration: '', frames: '', dither: '', loops: '', tone: '',
    brightness: '', contrast: '', gamma: '' };

// Converts `file` in the module; returns the stream and what it told.
async function convertInWasm(file, settings = {}) {
    const records = [];
    const told = { restarts: 0 };
    const output = {
        start(info) {
            told.start = info;
        },
        frame(record) {
            records.push(record.slice());
        },
        restart() {
            told.restarts++;
            records.length = 0;
        },
        finish(summaryText) {
            const bytes = records.reduce((sum, record) => sum + record.length, 0);
            told.summary = summaryText(records.length, bytes, 0);
        },
    };
    const input = fileInput(file);
    try {
        await converter.convert(input, { ...noSettings, ...settings }, output);
    } finally {
        input.close();
    }
    return { stream: Buffer.concat(records), told };
}

// The stream and the summary line, measured.
function convertNatively(file, options = []) {
    const out = path.join(dir, `${path.basename(file)}-${options.join('_').replace(/[^\w.-]/g, '')}.ztm`);
    const summary = runSaying(ztmconvert, ['-q', '--score', ...options, file, out]).trim();
    return { stream: fs.readFileSync(out), summary };
}

// The module's stream is the native one, and its summary is the native
// summary line's after "IN -> OUT: ", but for the time taken.
function assertNative(wasm, native) {
    assert.ok(wasm.stream.length > 0);
    assert.ok(wasm.stream.equals(native.stream), 'the streams differ');
    assert.match(wasm.told.summary, /, fidelity \d/);
    const untimed = (text) => text.replace(/ in \d+\.\d\d s,/, ' in … s,');
    assert.equal(untimed(wasm.told.summary), untimed(native.summary.replace(/^ztmconvert: .*? -> [^:]*: /, '')));
}

for (const name of Object.keys(videoClips)) {
    test(`${name}: the native ztmconvert's stream and fidelity`, async () => {
        const clip = makeVideoClip(name, dir);
        const wasm = await convertInWasm(clip);
        assertNative(wasm, convertNatively(clip));
        assert.equal(wasm.told.restarts, 0);
    });
}

// Each setting as the page's boxes give it, against the option.
const settingCases = [
    { settings: { rate: '12.5', from: '1', duration: '1.5' }, options: ['-r', '12.5', '--from', '1', '--duration', '1.5'] },
    { settings: { image: 'fs', fit: 'pad', dither: 'simple', loops: '3' }, options: ['-i', 'fs', '--fit', 'pad', '-d', 'simple', '-l', '3'] },
    { settings: { tone: 'linear', frames: '30' }, options: ['--tone', 'linear', '-f', '30'] },
    { settings: { fit: 'stretch', brightness: '0.1', contrast: '1.3', gamma: '0.8', frames: '20' },
        options: ['--fit', 'stretch', '--brightness', '0.1', '--contrast', '1.3', '--gamma', '0.8', '-f', '20'] },
];
for (const c of settingCases) {
    test(`demo mp4 with ${c.options.join(' ')}: the native stream and fidelity`, async () => {
        assertNative(await convertInWasm(demoMp4, c.settings), convertNatively(demoMp4, c.options));
    });
}

test('a cut mp4 gives the pictures that decode, as ztmconvert does', async () => {
    const cut = makeCutClip(dir);
    const { stream } = await convertInWasm(cut);
    assert.ok(stream.length > 0);
    assert.ok(stream.equals(convertNatively(cut).stream), 'the streams differ');
});

test('wrong settings and unreadable files give ztmconvert\'s words', async () => {
    const text = path.join(dir, 'notes.txt');
    fs.writeFileSync(text, 'not a video at all\n'.repeat(100));
    const cases = [
        { file: demoMp4, settings: { rate: 'fast' }, message: /^Malformed frame rate 'fast'/ },
        { file: demoMp4, settings: { from: '1:99' }, message: /^Malformed time '1:99' for from/ },
        { file: demoMp4, settings: { loops: '99' }, message: /^Wrong number of loops '99' \(1 to 30\)/ },
        { file: demoMp4, settings: { tone: 'gamma' }, message: /^Unknown tone 'gamma' \(recipe, linear or auto\)/ },
        // Two wrong: the one ztmconvert tells first (-r fast -d plain).
        { file: demoMp4, settings: { rate: 'fast', dither: 'plain' }, message: /^Unknown dither mode 'plain'/ },
        { file: demoMp4, settings: { from: '60' }, message: /no frames in the chosen part of the video/ },
        { file: text, settings: {}, message: /“notes\.txt” cannot be read as a video/ },
    ];
    for (const c of cases) {
        await assert.rejects(convertInWasm(c.file, c.settings), (error) => {
            assert.ok(error.forUser, `not the page's own message: ${error.message}`);
            assert.match(error.message, c.message);
            return true;
        });
    }
});

// The picture at a moment, before converting: ztmconvert --at's picture
// (source as scaled on the left, the ZX81's on the right) and, within the
// first 8 frames, that frame of the whole conversion with the same settings.
const momentCases = [
    { at: '0.2', frame: 5, settings: { tone: 'linear', dither: 'bayer4', gamma: '0.8' },
        options: ['--tone', 'linear', '-d', 'bayer4', '--gamma', '0.8'] },
    { at: '0.1', frame: 2, settings: { fit: 'pad', image: 'fs' }, options: ['--fit', 'pad', '-i', 'fs'] },
    { at: '1.5', settings: { tone: 'recipe', brightness: '0.1' }, options: ['--tone', 'recipe', '--brightness', '0.1'] },
];
for (const [i, c] of momentCases.entries()) {
    test(`phone clip at ${c.at} s with ${c.options.join(' ')}: ztmconvert --at's picture`, async () => {
        const clip = makeVideoClip('phone-h264-aac.mp4', dir);
        const input = fileInput(clip);
        let moment;
        try {
            moment = await converter.pictureAt(input, { ...noSettings, ...c.settings }, Number(c.at));
        } finally {
            input.close();
        }
        const { width, height } = moment;
        assert.equal(width * height, 256 * (c.settings.image === 'fs' ? 192 : 144));
        assert.ok(Math.abs(moment.duration - 2) < 0.1, `duration ${moment.duration}`);
        const png = path.join(dir, `moment-${i}.png`);
        run(ztmconvert, ['-q', '--at', c.at, '--preview', png, '--side-by-side', '--preview-scale', '1', ...c.options, clip]);
        const grey = execFileSync('ffmpeg', ['-v', 'error', '-i', png, '-f', 'rawvideo', '-pix_fmt', 'gray', '-'], { maxBuffer: 1 << 24 });
        assert.equal(grey.length, 2 * width * height);
        const half = (offset) => Buffer.concat([...Array(height).keys()].map((y) => grey.subarray((2 * y + offset) * width, (2 * y + offset + 1) * width)));
        assert.ok(half(0).equals(moment.scaled), 'the source pictures differ');
        assert.ok(half(1).equals(moment.shown), 'the ZX81 pictures differ');
        if (c.frame !== undefined) {
            const stream = path.join(dir, `moment-${i}.ztm`);
            run(ztmconvert, ['-q', '-f', String(c.frame + 1), ...c.options, clip, stream]);
            const pictures = decodedPictures(stream, c.settings.image === 'fs' ? 'fs' : 'ws', dir);
            assert.equal(pictures.length, c.frame + 1);
            assert.ok(Buffer.from(pictures[c.frame]).equals(moment.shown), 'not the whole conversion\'s frame');
        }
    });
}

// The page keeps such a picture for both fits: it must be the other's too.
test('a moment says where crop and stretch give its picture alike: a 16:9 clip in ws, not in fs', async () => {
    const clip = makeVideoClip('phone-h264-aac.mp4', dir);
    for (const image of ['ws', 'fs']) {
        const pictures = {};
        for (const fit of ['crop', 'stretch']) {
            const input = fileInput(clip);
            try {
                pictures[fit] = await converter.pictureAt(input, { ...noSettings, image, fit }, 1);
            } finally {
                input.close();
            }
        }
        const alike = image === 'ws';
        assert.equal(pictures.crop.fitsAlike, alike, image);
        assert.equal(Buffer.from(pictures.crop.shown).equals(Buffer.from(pictures.stretch.shown)), alike, image);
        assert.equal(Buffer.from(pictures.crop.scaled).equals(Buffer.from(pictures.stretch.scaled)), alike, image);
    }
});

test('a moment after the end of the video gets a message', async () => {
    const input = fileInput(makeVideoClip('phone-h264-aac.mp4', dir));
    try {
        await assert.rejects(converter.pictureAt(input, noSettings, 5), (error) => {
            assert.ok(error.forUser);
            assert.match(error.message, /^The video ends before that moment\.$/);
            return true;
        });
    } finally {
        input.close();
    }
});

// The page's moments run in a module of their own: the automatic tone's
// choice at the start goes to the conversion, which takes it only where its
// own trial pictures and trial are the same.
test('a conversion takes the automatic tone\'s choice a moment at the start made in another module, and nothing else', async () => {
    const load = () => loadConverter(factory, { wasmBinary: fs.readFileSync(path.join(wasmDir, 'ztmconverter.wasm')) });
    const clip = makeVideoClip('phone-h264-aac.mp4', dir);
    const momentModule = await load();
    const input = fileInput(clip);
    let made;
    try {
        made = (await momentModule.pictureAt(input, noSettings, 0)).toneChoice;
    } finally {
        input.close();
    }
    assert.ok(made && made.length > 0);
    const choiceOf = (summary) => summary.match(/tone auto \(([^)]*)\)/)[1];
    const native = convertNatively(clip);
    const nativeChoice = choiceOf(native.summary);
    const bayer4 = convertNatively(clip, ['-d', 'bayer4']);
    assert.notEqual(choiceOf(bayer4.summary), 'power 1, contrast 1, bayer4');
    assert.notEqual(nativeChoice, 'power 1, contrast 1, bayer8', 'the cases below need a choice other than the recipe\'s grey');
    // The choice's power (a double after four 32-bit words) made 1 and its
    // contrast 1: the recipe's grey, which the trials do not choose here.
    const recipeGrey = made.slice();
    new DataView(recipeGrey.buffer).setFloat64(16, 1, true);
    new DataView(recipeGrey.buffer).setFloat64(24, 1, true);
    const otherPictures = recipeGrey.slice();
    otherPictures[otherPictures.length - 1] ^= 1;
    const cases = [
        { name: 'as made', choices: [made], tone: nativeChoice },
        { name: 'another choice on the same pictures', choices: [recipeGrey], tone: 'power 1, contrast 1, bayer8' },
        { name: 'another choice on other pictures', choices: [otherPictures], tone: nativeChoice },
        // bayer8 named is the same trial as the default.
        { name: 'another choice, bayer8 named', settings: { dither: 'bayer8' }, choices: [recipeGrey],
            tone: 'power 1, contrast 1, bayer8' },
        { name: 'another choice for another dither', settings: { dither: 'bayer4' }, choices: [recipeGrey],
            tone: choiceOf(bayer4.summary), native: bayer4 },
        { name: 'cut short', choices: [recipeGrey.subarray(0, 100)], tone: nativeChoice },
    ];
    for (const c of cases) {
        // A fresh module each time: the conversion's module keeps the choices.
        const conversionModule = await load();
        const records = [];
        let summary = '';
        const output = {
            start() {},
            frame(record) {
                records.push(record.slice());
            },
            restart() {
                records.length = 0;
            },
            finish(summaryText) {
                summary = summaryText(records.length, 0, 0);
            },
        };
        const video = fileInput(clip);
        try {
            await conversionModule.convert(video, { ...noSettings, ...c.settings }, output, c.choices);
        } finally {
            video.close();
        }
        assert.match(summary, new RegExp(`tone auto \\(${c.tone}\\)`), c.name);
        if (c.native || c.tone === nativeChoice) {
            assert.ok(Buffer.concat(records).equals((c.native ?? native).stream), `${c.name}: the streams differ`);
        }
    }
});
