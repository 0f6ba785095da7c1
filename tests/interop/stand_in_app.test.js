// The official MCP client, mivo-mcp and the stand-in app mivo-app with a
// small library of its own: the whole road of a tool call, and the client
// accepts every answer the real app side gives.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';

import { closeCleanly, kNotListening, openSession } from './mcp_session.js';

const appPath = process.env.MIVO_APP;
const skip = appPath ? false : 'MIVO_APP does not name the built mivo-app';

let folder;
let socketPath;
let app;
let appLog = '';

// Runs mivo-app in the foreground and returns once its socket listens: it
// says so on standard error only after binding.
async function serve(library) {
  const child = spawn(appPath, ['serve', '--library', library], {
    env: { ...process.env, MIVO_MCP_SOCKET: socketPath, XDG_DATA_HOME: folder },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  await new Promise((resolve, reject) => {
    child.stderr.on('data', (chunk) => {
      appLog += chunk;
      if (appLog.includes('listening on')) resolve();
    });
    child.once('exit', (code) => reject(new Error(`mivo-app ended with ${code}: ${appLog}`)));
  });
  return child;
}

before(async () => {
  if (skip) return;
  folder = await mkdtemp(path.join(tmpdir(), 'mivo-interop-app-'));
  socketPath = path.join(folder, 'agent.sock');
  const library = path.join(folder, 'library.sqlite');
  const note = path.join(folder, 'budget.md');
  const meeting = path.join(folder, 'standup.txt');
  await writeFile(note, '# Budget call\n\nWe agreed the quarterly budget for the kitchen remodel.\n');
  await writeFile(meeting, 'Alice: [00:05] Let us start with the budget.\nBob: [00:42] The budget is fine.\n');
  const run = promisify(execFile);
  await run(appPath, ['import', '--library', library, '--date', '2025-05-02 10:00', note]);
  await run(appPath, ['import', '--library', library, '--kind', 'meeting', '--title', 'Standup',
    '--date', '2025-05-01 09:30', meeting]);
  app = await serve(library);
});

after(async () => {
  if (app && app.exitCode === null && app.signalCode === null) {
    app.kill('SIGTERM');
    await once(app, 'exit');
  }
  if (folder) await rm(folder, { recursive: true, force: true });
});

test('finds items, reads them, and passes the app\'s own errors on', { skip }, async () => {
  const session = await openSession({ socketPath });
  const { client } = session;
  await client.listTools();

  const found = await client.callTool({ name: 'search_library', arguments: { query: 'budget' } });
  assert.equal(found.isError, false, found.content[0].text);
  const text = found.content[0].text;
  const idOf = (title) => new RegExp(`"${title}" \\(id (\\w+)\\)`).exec(text)?.[1];
  assert.ok(idOf('Budget call') && idOf('Standup'), text);

  const reads = [
    ['get_note', idOf('Budget call'), 'kitchen remodel'],
    ['get_meeting', idOf('Standup'), 'The budget is fine.'],
  ];
  for (const [name, id, expected] of reads) {
    const result = await client.callTool({ name, arguments: { id } });
    assert.equal(result.isError, false, result.content[0].text);
    assert.ok(result.content[0].text.includes(expected), result.content[0].text);
  }

  const recent = await client.callTool({ name: 'list_recent', arguments: { limit: 1 } });
  assert.equal(recent.isError, false, recent.content[0].text);
  assert.ok(recent.content[0].text.includes('Budget call'), recent.content[0].text);

  // Wrong arguments are the app's to judge; its error comes back as a tool result.
  for (const [name, args] of [['get_note', {}], ['get_meeting', { id: 'no-such-id' }]]) {
    const result = await client.callTool({ name, arguments: args });
    assert.equal(result.isError, true, name);
    assert.equal(result.content.length, 1);
    assert.equal(result.content[0].type, 'text');
  }

  // Once the app has stopped, the same session gets the "did not answer" result.
  app.kill('SIGTERM');
  await once(app, 'exit');
  const late = await client.callTool({ name: 'list_recent', arguments: {} });
  assert.deepEqual(late, { content: [{ type: 'text', text: kNotListening }], isError: true });

  await closeCleanly(session);
});
