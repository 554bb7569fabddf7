// The service worker: caches every file of the page when it installs and
// answers from that cache, so once it controls the page nothing more is
// asked of the server. scripts/web.sh puts `version` and `files` (every
// file of web/dist) above this text; a new build changes the version, so
// browsers install it and drop the old cache.
const cacheName = `ztm-page-${version}`;

self.addEventListener('install', (event) => {
    // Past the browser's HTTP cache, so no file of an older build slips in.
    event.waitUntil(caches.open(cacheName)
        .then((cache) => cache.addAll(files.map((file) => new Request(file, { cache: 'reload' }))))
        .then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
    event.waitUntil(caches.keys()
        .then((names) => Promise.all(names.filter((name) => name.startsWith('ztm-page-') && name !== cacheName)
            .map((name) => caches.delete(name))))
        .then(() => self.clients.claim()));
});

// A page loaded past the service worker (a hard reload) asks to be taken.
self.addEventListener('message', (event) => {
    if (event.data === 'claim') {
        event.waitUntil(self.clients.claim());
    }
});

self.addEventListener('fetch', (event) => {
    const { request } = event;
    const url = new URL(request.url);
    if (request.method !== 'GET' || url.origin !== self.location.origin) {
        return;
    }
    event.respondWith((async () => {
        const cache = await caches.open(cacheName);
        // The page's own address carries its settings after the '?'.
        const page = request.mode === 'navigate' && url.pathname === new URL(self.registration.scope).pathname;
        const cached = await cache.match(page ? 'index.html' : request, { ignoreSearch: true });
        return cached || fetch(request);
    })());
});
