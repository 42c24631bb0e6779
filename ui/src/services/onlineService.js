// The online-service helpers live with the bridge wrapper and the server-address rules in
// frame/, below every service; this name stays for code written against the old place.
export * from '../frame/onlineService.js';
