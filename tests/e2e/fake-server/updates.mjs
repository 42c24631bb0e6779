// The client version check and a release download of the fake school server. The release is
// a small shell script standing in for the installer: when started it writes `markerPath`.
// Hooked into server.mjs; reached through `server.updates`.
//
//   server.updates.setRelease({ version: '1.2.0', markerPath, digest: 'right' });  // right | wrong
//   server.updates.setRelease({ ..., stall: true })  // the download sends its headers and a
//                                                    // sixth of the bytes, then nothing more
//   server.updates.downloads()  // how many downloads began
//   server.updates.checks()   // the JSON bodies of the version checks received, in order
import { createHash } from 'node:crypto';
import { readJson } from './grading.mjs';

const CHECK = '/api/cbt/version/check';
const DOWNLOAD = '/releases/tavrin-cbt-setup';

export function releaseScript(markerPath) {
  return Buffer.from(`#!/bin/sh\necho installer-ran > '${markerPath.replaceAll("'", "'\\''")}'\n`);
}

export function createUpdateRoutes({ send, baseUrl }) {
  let release = null;
  let downloads = 0;
  const received = [];

  async function handle(req, res, url) {
    if (req.method === 'POST' && url.pathname === CHECK) {
      received.push(await readJson(req));
      if (!release) {
        send(res, 200, { success: true, latest_version: '1.0.0' });
        return true;
      }
      const body = releaseScript(release.markerPath);
      const digest = createHash('sha256').update(release.digest === 'wrong' ? Buffer.from('something else') : body).digest('hex');
      send(res, 200, {
        success: true,
        latest_version: release.version,
        release_uuid: `rel-${release.version}`,
        release_notes: 'Faster start-up.',
        download_url: `${baseUrl()}${DOWNLOAD}`,
        sha256: digest,
        file_size: body.length,
        published_at: '2026-12-01T00:00:00Z',
      });
      return true;
    }
    if (req.method === 'GET' && url.pathname === DOWNLOAD && release) {
      const body = releaseScript(release.markerPath);
      downloads += 1;
      if (release.stall) {
        // Held open until the client gives up or the server stops (it closes every connection).
        res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length * 6, 'Access-Control-Allow-Origin': '*' });
        res.write(body);
        return true;
      }
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': body.length, 'Access-Control-Allow-Origin': '*' });
      res.end(body);
      return true;
    }
    return false;
  }

  return {
    handle,
    setRelease: (next) => { release = next; },
    checks: () => [...received],
    downloads: () => downloads,
  };
}
