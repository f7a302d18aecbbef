// The page's service worker: it keeps the page's files in a cache as they are fetched, so that a
// page once visited plays offline. The network comes first (the page always plays its newest
// build where the network answers; a program and a page.js of two builds never meet); the cache
// answers when the network does not.
'use strict';

const CACHE = 'ruo-page';
const FILES = ['./', 'page.js', 'ruo.js', 'ruo.wasm', 'ruo.kvf', 'manifest.webmanifest', 'icon.svg',
               'icon-192.png', 'icon-512.png'];

self.addEventListener('install', event => {
  event.waitUntil(caches.open(CACHE).then(cache => cache.addAll(FILES)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', event => event.waitUntil(self.clients.claim()));

self.addEventListener('fetch', event => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(fetch(request).then(response => {
    if (response.ok) {
      const copy = response.clone();
      event.waitUntil(caches.open(CACHE).then(cache => cache.put(request, copy)));
    }
    return response;
  }, () => caches.match(request, { ignoreSearch: true })
    .then(cached => cached ?? Response.error())));
});
