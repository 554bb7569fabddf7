// A small static file server for web/dist on 127.0.0.1, for scripts/web.sh
// and the browser tests. Any static host serves web/dist just as well.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const types = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.mjs': 'text/javascript; charset=utf-8',
    '.css': 'text/css; charset=utf-8',
    '.wasm': 'application/wasm',
    '.png': 'image/png',
};

export function serve(root, port = 8080) {
    const server = http.createServer((request, response) => {
        const url = new URL(request.url, 'http://127.0.0.1');
        const name = path.normalize(decodeURIComponent(url.pathname)).replace(/^(\.\.[/\\])+/, '');
        let file = path.join(root, name);
        if (!file.startsWith(root)) {
            response.writeHead(403).end();
            return;
        }
        if (fs.existsSync(file) && fs.statSync(file).isDirectory()) {
            file = path.join(file, 'index.html');
        }
        fs.readFile(file, (error, data) => {
            if (error) {
                response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
                return;
            }
            // As static hosts that make browsers ask each time (Netlify's
            // default): the file's time, and 304 when it is asked again.
            const modified = fs.statSync(file).mtime;
            modified.setMilliseconds(0);
            const headers = { 'Content-Type': types[path.extname(file)] || 'application/octet-stream',
                'Last-Modified': modified.toUTCString(), 'Cache-Control': 'max-age=0, must-revalidate' };
            const since = Date.parse(request.headers['if-modified-since'] ?? '');
            if (since >= modified.getTime()) {
                response.writeHead(304, headers).end();
                return;
            }
            response.writeHead(200, headers);
            response.end(data);
        });
    });
    return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, '127.0.0.1', () => resolve(server));
    });
}

if (process.argv[1] && path.resolve(process.argv[1]) === path.resolve(new URL(import.meta.url).pathname)) {
    const root = path.resolve(process.argv[2] || 'web/dist');
    const port = Number(process.argv[3] || 8080);
    const server = await serve(root, port);
    console.log(`Serving ${root} at http://127.0.0.1:${server.address().port}/`);
}
