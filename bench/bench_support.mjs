// What the page benchmarks share: their number arguments and a bridge call to the loopback
// host made straight from node.
import http from 'node:http';

// `--name N` from the command line, else `fallback`.
export function numberArg(name, fallback) {
  const i = process.argv.indexOf(name);
  return i === -1 ? fallback : Number(process.argv[i + 1]);
}

// invoke(command, args) against a started program: the command's value, or a rejection with
// its error text. A fresh connection per call: the loopback host answers kept-alive
// connections only after a delayed acknowledgement (about 40 ms a call), which would measure
// the transport instead of the work.
export function bridgeInvoker(server) {
  const agent = new http.Agent({ keepAlive: false });
  return (command, args = {}) => new Promise((resolve, reject) => {
    const body = Buffer.from(JSON.stringify(args));
    const req = http.request(`${server.origin}/__bridge/invoke/${encodeURIComponent(command)}`, {
      method: 'POST',
      agent,
      headers: { 'Content-Type': 'application/json', 'X-Bridge-Token': server.token, 'Content-Length': body.length },
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        const value = text === '' ? null : JSON.parse(text);
        if (res.statusCode === 200 && res.headers['x-bridge-outcome'] !== 'rejected') resolve(value);
        else reject(value);
      });
    });
    req.on('error', (e) => reject(e.message));
    req.end(body);
  });
}
