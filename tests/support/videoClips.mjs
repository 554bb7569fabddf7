// Short videos of the kinds users bring, made on the spot by the ffmpeg
// tool, each with its sound track, for the tests of the converter in
// WebAssembly (node and the page): the stream from each must be the native
// ztmconvert's, byte for byte.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { repoDir } from './nodeSupport.mjs';

const picture = (size, rate, seconds) => ['-f', 'lavfi', '-i', `testsrc2=size=${size}:rate=${rate}:duration=${seconds}`];
const sound = (seconds) => ['-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`];
// A second of real footage: on synthetic pictures two inverse transforms
// rarely part, on this one (coarsely quantised, one picture group) they do.
const footage = ['-ss', '1.5', '-i', path.join(repoDir, 'demo', 'city_640x360_100.mp4')];

// name: what ffmpeg is given after its inputs; the picture moves, so
// frames differ.
export const videoClips = {
    'phone-h264-aac.mp4': [...picture('480x270', '30000/1001', 2), ...sound(2),
        '-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest'],
    'film-23976-mp3.mp4': [...picture('426x240', '24000/1001', 2), ...sound(2),
        '-c:v', 'libx264', '-preset', 'veryfast', '-bf', '3', '-pix_fmt', 'yuv420p', '-c:a', 'libmp3lame', '-shortest'],
    'web-vp9-opus.webm': [...picture('320x180', '25', 2), ...sound(2),
        '-c:v', 'libvpx-vp9', '-deadline', 'realtime', '-cpu-used', '8', '-b:v', '300k', '-c:a', 'libopus', '-shortest'],
    'broadcast-mpeg2.ts': [...picture('352x288', '25', 2), ...sound(2), '-c:v', 'mpeg2video', '-q:v', '4', '-c:a', 'mp2', '-shortest'],
    'dvd-mpeg2.mpg': [...picture('352x240', '30000/1001', 2), ...sound(2),
        '-c:v', 'mpeg2video', '-q:v', '4', '-c:a', 'mp2', '-f', 'vob', '-shortest'],
    'old-mpeg4.avi': [...picture('320x240', '25', 2), ...sound(2), '-c:v', 'mpeg4', '-q:v', '5', '-c:a', 'libmp3lame', '-shortest'],
    'divx3-mp2.avi': [...footage, ...sound(1), '-r', '30000/1001', '-t', '1', '-g', '300',
        '-c:v', 'msmpeg4', '-q:v', '31', '-c:a', 'mp2'],
    'old-cinepak.avi': [...picture('160x120', '15', 1), ...sound(1), '-c:v', 'cinepak', '-c:a', 'pcm_s16le', '-shortest'],
    'turned-phone.mp4': [...picture('320x180', '30000/1001', 1), ...sound(1),
        '-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p', '-metadata:s:v:0', 'rotate=90', '-c:a', 'aac', '-shortest'],
    'tv-h264-aac.ts': [...picture('320x180', '25', 2), ...sound(2),
        '-c:v', 'libx264', '-preset', 'veryfast', '-bf', '3', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', '-f', 'mpegts'],
    'broadcast-mpeg2.mxf': [...picture('320x180', '25', 1), ...sound(1), '-c:v', 'mpeg2video', '-q:v', '4', '-c:a', 'pcm_s16le',
        '-ar', '48000', '-shortest'],
    'capture-mpeg4.nut': [...picture('320x180', '25', 1), ...sound(1), '-c:v', 'mpeg4', '-q:v', '5', '-c:a', 'pcm_s16le', '-shortest'],
    'edit-prores.mov': [...picture('320x180', '25', 1), ...sound(1), '-c:v', 'prores', '-profile:v', '0', '-c:a', 'pcm_s16le',
        '-shortest'],
    'archive-ffv1.mkv': [...picture('320x180', '25', 1), ...sound(1), '-c:v', 'ffv1', '-c:a', 'flac', '-shortest'],
    'still.png': [...picture('320x180', '25', 1), '-frames:v', '1'],
    'camera-10bit.mp4': [...picture('320x180', '25', 1), ...sound(1),
        '-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p10le', '-c:a', 'aac', '-shortest'],
};

// `target` made by the ffmpeg tool from `args`, once.
export function makeClip(target, args) {
    if (!fs.existsSync(target)) {
        execFileSync('ffmpeg', ['-v', 'error', '-y', ...args, target], { stdio: ['ignore', 'ignore', 'pipe'] });
    }
    return target;
}

// The clip `name` in `dir`, made once.
export function makeVideoClip(name, dir) {
    return makeClip(path.join(dir, name), videoClips[name]);
}

// An mp4 cut after `share` of its bytes, its index at the front (as a
// camera or a download cut short leaves it): what decodes should still count.
export function makeCutClip(dir, share = 0.6) {
    const whole = makeClip(path.join(dir, 'whole-faststart.mp4'), [...picture('320x240', '25', 3), ...sound(3),
        '-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', '-movflags', '+faststart']);
    const target = path.join(dir, 'cut.mp4');
    const bytes = fs.readFileSync(whole);
    fs.writeFileSync(target, bytes.subarray(0, Math.floor(bytes.length * share)));
    return target;
}

// An mp4 trimmed by stream copy: its edit list starts after a key frame,
// and the pictures before the start are decoded only for those after it.
export function makeTrimmedClip(dir) {
    const whole = makeClip(path.join(dir, 'untrimmed.mp4'), [...picture('320x180', '25', 3), ...sound(3),
        '-c:v', 'libx264', '-preset', 'veryfast', '-bf', '3', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest']);
    return makeClip(path.join(dir, 'trimmed.mp4'), ['-ss', '1.3', '-i', whole, '-c', 'copy']);
}

// An mp4 with noise written over some of its pictures, as a bad copy
// leaves it: its damage is concealed alike on every machine.
export function makeDamagedClip(dir) {
    const whole = makeClip(path.join(dir, 'undamaged.mp4'), [...picture('320x180', '25', 4), ...sound(4),
        '-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest']);
    const target = path.join(dir, 'damaged.mp4');
    const bytes = fs.readFileSync(whole);
    let seed = 7;
    for (let i = Math.floor(bytes.length * 0.4); i < Math.floor(bytes.length * 0.4) + 8000; i++) {
        seed = (seed * 1103515245 + 12345) % 2147483648;
        bytes[i] = seed >> 16;
    }
    fs.writeFileSync(target, bytes);
    return target;
}
