// A File read in pieces on the page's thread for a worker. The browser feeds
// a File's bytes to the thread that asked for them: read on the page's
// thread, which is idle during a run, they cost the worker nothing.

// The page's side: the port to hand to the worker.
export function servePieces(file) {
    const channel = new MessageChannel();
    channel.port1.onmessage = async ({ data: { start, end } }) => {
        try {
            const bytes = await file.slice(start, end).arrayBuffer();
            channel.port1.postMessage(bytes, [bytes]);
        } catch {
            channel.port1.postMessage(null);
        }
    };
    return channel.port2;
}

// The worker's side: read(start, end) gives the bytes as an ArrayBuffer,
// null when they cannot be read; close() when done.
export function readsFrom(port) {
    const waiting = [];
    port.onmessage = ({ data }) => waiting.shift()(data);
    return {
        read(start, end) {
            return new Promise((resolve) => {
                waiting.push(resolve);
                port.postMessage({ start, end });
            });
        },
        close: () => port.close(),
    };
}
