// Raw grey frames go to the encoder as they are, as with ztmencode: the
// settings it takes, and a file ticked as raw that is a video.
import { atDefault, settingIds } from './settingsForm.js';

function bytesOf(mark) {
    return typeof mark === 'string' ? [...mark].map((c) => c.charCodeAt(0)) : mark;
}

// Containers by their first bytes: [offset, bytes] that must all be there.
const containers = [
    { name: 'MP4/MOV', marks: [[4, 'ftyp']] },
    { name: 'Matroska/WebM', marks: [[0, [0x1a, 0x45, 0xdf, 0xa3]]] },
    { name: 'AVI', marks: [[0, 'RIFF'], [8, 'AVI ']] },
    // Sync bytes a packet apart; a packet's adaptation field control is
    // never 0, which a flat grey picture of level 0x47 would give.
    { name: 'MPEG-TS', marks: [[0, [0x47]], [188, [0x47]]], also: (b) => (b[3] & 0x30) !== 0 },
    { name: 'MPEG-PS', marks: [[0, [0x00, 0x00, 0x01, 0xba]]] },
    { name: 'Ogg', marks: [[0, 'OggS']] },
    { name: 'FLV', marks: [[0, [0x46, 0x4c, 0x56, 0x01]]] },
    { name: 'GIF', marks: [[0, 'GIF8']] },
    { name: 'PNG/APNG', marks: [[0, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]]] },
    { name: 'WebP', marks: [[0, 'RIFF'], [8, 'WEBP']] },
    { name: 'ASF/WMV', marks: [[0, [0x30, 0x26, 0xb2, 0x75, 0x8e, 0x66, 0xcf, 0x11]]] },
    { name: 'MXF', marks: [[0, [0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01]]] },
    { name: 'NUT', marks: [[0, 'nut/multimedia container']] },
    { name: 'Y4M', marks: [[0, 'YUV4MPEG2 ']] },
];

export async function containerOf(file) {
    const head = new Uint8Array(await file.slice(0, 192).arrayBuffer());
    const found = containers.find((c) => c.marks.every(([at, mark]) => bytesOf(mark).every((b, i) => head[at + i] === b))
        && (!c.also || c.also(head)));
    return found ? found.name : null;
}

export function rawMismatch(file, container) {
    return `“${file.name}” is not raw grey frames but a video (${container}): untick “raw grey frames” to convert it.`;
}

// ztmencode's options are the picture, the dither, the loops and the frame
// count: a setting of any other box, changed, cannot apply.
export async function rawRefuses(encoderReady) {
    const encoder = await encoderReady;
    const taken = encoder.UTF8ToString(encoder._runSettingNames()).split(' ');
    const changed = settingIds.filter((id) => !taken.includes(id) && !atDefault(id));
    if (changed.length === 0) {
        return '';
    }
    const names = changed.length === 1 ? changed[0] : `${changed.slice(0, -1).join(', ')} and ${changed.at(-1)}`;
    return `Raw grey frames go to the encoder as they are: ${names} cannot apply to them. ` +
        `Set ${changed.length === 1 ? 'it' : 'them'} back, or untick “raw grey frames” for a video.`;
}
