// A File read in pieces on the page's thread for a worker. The browser feeds
// a File's bytes to the thread that asked for them: read on the page's
// thread, which is idle during a run, they cost the worker nothing.

// The page's side: the port to hand to the worker. Reads in flight together
// may end in any order: each answer names its request.
export function servePieces(file) {
    const channel = new MessageChannel();
    channel.port1.onmessage = async ({ data: { id, start, end } }) => {
        try {
            const bytes = await file.slice(start, end).arrayBuffer();
            channel.port1.postMessage({ id, bytes }, [bytes]);
        } catch {
            channel.port1.postMessage({ id, bytes: null });
        }
    };
    return channel.port2;
}

// The worker's side: read(start, end) gives the bytes as an ArrayBuffer,
// null when they cannot be read; close() when done.
export function readsFrom(port) {
    const waiting = new Map();
    let asked = 0;
    port.onmessage = ({ data: { id, bytes } }) => {
        waiting.get(id)(bytes);
        waiting.delete(id);
    };
    return {
        read(start, end) {
            return new Promise((resolve) => {
                waiting.set(++asked, resolve);
                port.postMessage({ id: asked, start, end });
            });
        },
        close: () => port.close(),
    };
}
