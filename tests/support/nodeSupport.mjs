// Helpers shared by the node tests (the WebAssembly encoder and the page):
// where the built programs are, the demo clips unpacked, running a program.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

// The native build the tests compare with: ZTM_BUILD_DIR, or build/.
export const buildDir = path.resolve(repoDir, process.env.ZTM_BUILD_DIR || 'build');
export const ztmencode = path.join(buildDir, 'ztmencode');
export const ztmdecode = path.join(buildDir, 'programs/ztmdecode/ztmdecode');
export const ztmconvert = path.join(buildDir, 'programs/ztmconvert/ztmconvert');
export const wasmDir = path.join(repoDir, 'build-wasm');

export function scratchDir(name) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), `ztm-${name}-`));
    process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
    return dir;
}

// "city_ws_100" or "city_fs_60", unpacked into `dir`.
export function unpackClip(name, dir) {
    const target = path.join(dir, `${name}.raw`);
    if (!fs.existsSync(target)) {
        fs.writeFileSync(target, execFileSync('xz', ['-dc', path.join(repoDir, 'demo', `${name}.raw.xz`)],
            { maxBuffer: 1 << 28 }));
    }
    return target;
}

export function run(program, args) {
    return execFileSync(program, args, { encoding: 'utf8', maxBuffer: 1 << 26, stdio: ['ignore', 'pipe', 'pipe'] });
}

// What a program that succeeds says on standard error (ztmconvert's summary line).
export function runSaying(program, args) {
    const done = spawnSync(program, args, { encoding: 'utf8', maxBuffer: 1 << 26, stdio: ['ignore', 'pipe', 'pipe'] });
    if (done.status !== 0) {
        throw new Error(`${path.basename(program)} ${args.join(' ')} failed: ${done.stderr || done.error}`);
    }
    return done.stderr;
}

// ztmdecode's raw pictures of a stream, one Uint8Array per frame.
export function decodedPictures(stream, image, dir) {
    const raw = path.join(dir, `${path.basename(stream)}.decoded.raw`);
    run(ztmdecode, ['-o', 'raw', '-i', image, stream, raw]);
    const bytes = fs.readFileSync(raw);
    const size = 256 * (image === 'fs' ? 192 : 144);
    const pictures = [];
    for (let offset = 0; offset + size <= bytes.length; offset += size) {
        pictures.push(new Uint8Array(bytes.buffer, bytes.byteOffset + offset, size));
    }
    return pictures;
}
