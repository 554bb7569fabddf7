// The codec table (codecTable.txt, which ztmconvert's own tests read too):
// each codec's clip, a second of the demo video at 29.97 fps with sound,
// all made by one ffmpeg run.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { repoDir } from './nodeSupport.mjs';

export const codecTable = fs.readFileSync(path.join(repoDir, 'tests', 'support', 'codecTable.txt'), 'utf8')
    .split('\n')
    .filter((line) => line.trim() !== '' && !line.startsWith('#'))
    .map((line) => {
        const [name, file, external, options] = line.split('|').map((field) => field.trim());
        return { name, file, external: external === 'external', encode: options.split(/ +/) };
    });

// Every clip of the table in `dir`, made once; returns their paths.
export function makeCodecClips(dir) {
    const clips = codecTable.map((codec) => path.join(dir, codec.file));
    if (!clips.every((clip) => fs.existsSync(clip))) {
        const args = ['-v', 'error', '-y', '-ss', '1.5', '-i', path.join(repoDir, 'demo', 'city_640x360_100.mp4'),
            '-f', 'lavfi', '-i', 'sine=frequency=440:duration=2'];
        codecTable.forEach((codec, i) => args.push('-map', '0:v', '-map', '1:a', '-r', '30000/1001', '-t', '1', '-g', '300',
            ...codec.encode, clips[i]));
        execFileSync('ffmpeg', args, { stdio: ['ignore', 'ignore', 'pipe'] });
    }
    return clips;
}
