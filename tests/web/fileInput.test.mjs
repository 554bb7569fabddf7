// The worker's view of the File, with the windows after the one being read
// read ahead on the page's thread: the converter gets the file's bytes, in
// order and after a seek, whatever order the page's reads end in, and the
// worker reads nothing itself that is on its way.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { readsFrom, servePieces } from '../../web/src/filePieces.js';

// A File over `bytes`: its slices read at once by FileReaderSync, and later
// on the page's thread, the first asked of each pair last.
function fakeFile(bytes) {
    let asked = 0;
    const slice = (start, end) => ({
        bytes: bytes.subarray(start, end),
        arrayBuffer() {
            const copy = bytes.slice(start, end).buffer;
            return new Promise((resolve) => setTimeout(() => resolve(copy), ++asked % 2 === 1 ? 30 : 5));
        },
    });
    return { name: 'big.y4m', size: bytes.length, slice };
}

const readHere = [];
globalThis.FileReaderSync = class {
    readAsArrayBuffer(piece) {
        readHere.push(piece.bytes.length);
        return piece.bytes.slice().buffer;
    }
};
const { fileInput } = await import('../../web/src/fileInput.js');

test('windows read ahead give the file in order, and a seek reads afresh', async () => {
    const size = 50 * 1000 * 1000;
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i += 4096) {
        bytes[i] = (i / 4096) & 0xff;
        bytes[i + 1] = (i / 1048576) & 0xff;
    }
    const file = fakeFile(bytes);
    const port = servePieces(file);
    const reads = readsFrom(port);
    const input = fileInput(file, reads);
    try {
        // The converter's reads: a picture of 720p 4:2:0 at a time, each read
        // taken up to where it ends.
        const frame = 1280 * 720 * 3 / 2;
        let position = 0;
        while (position < size) {
            await input.readAhead();
            const piece = input.read(position, frame);
            assert.ok(piece && piece.length > 0, `nothing at ${position}`);
            assert.ok(Buffer.from(piece).equals(Buffer.from(bytes.subarray(position, position + piece.length))),
                `the bytes at ${position} are not the file's`);
            position += piece.length;
        }
        assert.equal(input.read(size, frame).length, 0);
        assert.deepEqual(readHere, [16 << 20], 'the worker read only the first window itself');

        const back = 1234567;
        const piece = input.read(back, 100);
        assert.ok(Buffer.from(piece).equals(Buffer.from(bytes.subarray(back, back + 100))));
        assert.equal(readHere.length, 2);
    } finally {
        reads.close();
        port.close();
    }
});
