// A stand-in for the Mivo app's end of the app link: a real Unix-domain
// stream socket in a fresh temporary folder. Per connection it reads one
// request line, records it, and answers with the next queued behaviour.
import { mkdtemp, rm } from 'node:fs/promises';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';

export async function startFakeApp() {
  const folder = await mkdtemp(path.join(tmpdir(), 'mivo-interop-'));
  const socketPath = path.join(folder, 'agent.sock');
  const requests = [];
  const queue = [];

  const server = net.createServer((connection) => {
    let pending = Buffer.alloc(0);
    connection.on('data', (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      const feed = pending.indexOf(0x0a);
      if (feed < 0) return;
      connection.removeAllListeners('data');
      requests.push(JSON.parse(pending.subarray(0, feed).toString('utf8')));
      const answer = queue.shift() ?? { text: 'ok', isError: false };
      if (answer.close) {
        connection.end();
      } else {
        connection.end(JSON.stringify(answer) + '\n');
      }
    });
    connection.on('error', () => {});
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(socketPath, resolve);
  });

  return {
    socketPath,
    // Every request line received so far, parsed, oldest first.
    requests,
    // The next connection is answered with this reply.
    replyWith(text, isError = false) {
      queue.push({ text, isError });
    },
    // The next connection reads the request and ends without a reply.
    closeWithoutReply() {
      queue.push({ close: true });
    },
    async stop() {
      await new Promise((resolve) => server.close(resolve));
      await rm(folder, { recursive: true, force: true });
    },
  };
}
