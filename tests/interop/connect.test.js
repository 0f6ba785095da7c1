// What `mivo-app connect` prints, in every style, read by a parser of its
// format (JSON; TOML and the shell's words through Python's tomllib and
// shlex), and the server each names started as the official MCP client
// starts a configured server: it lists the tools, and a call reaches the app
// on the socket the registration names.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

import { startFakeApp } from './fake_app.js';
import { clientInfo } from './mcp_session.js';

const run = promisify(execFile);
const appPath = process.env.MIVO_APP;
const skip = appPath ? false : 'MIVO_APP does not name the built mivo-app';

let app;

before(async () => {
  if (!skip) app = await startFakeApp();
});

after(async () => {
  if (app) await app.stop();
});

async function python(program, input) {
  const child = run('python3', ['-c', program]);
  child.child.stdin.end(input);
  return JSON.parse((await child).stdout);
}

// The server one `mcp add` line registers: its words as a shell splits them.
function fromMcpAdd(words) {
  const dashes = words.indexOf('--');
  assert.ok(dashes > 0, words.join(' '));
  const [command, ...args] = words.slice(dashes + 1);
  const env = {};
  words.slice(0, dashes).forEach((word, i, before) => {
    if (before[i - 1] !== '--env') return;
    const [name, ...value] = word.split('=');
    env[name] = value.join('=');
  });
  return { command, args, env };
}

// Each style's text read back into the servers it registers, as
// { command, args, env }.
const readers = {
  'mcp-servers': async (text) => [JSON.parse(text).mcpServers.mivo],
  servers: async (text) => {
    const server = JSON.parse(text).servers.mivo;
    assert.equal(server.type, 'stdio');
    return [server];
  },
  'context-servers': async (text) => {
    const server = JSON.parse(text).context_servers.mivo;
    assert.equal(server.source, 'custom');
    return [server];
  },
  'mcp-add': async (text) => {
    const lines = await python(
      'import json, shlex, sys\n' +
        'print(json.dumps([shlex.split(line) for line in sys.stdin.read().splitlines()]))',
      text,
    );
    assert.deepEqual(lines.map((words) => words.slice(0, 4).join(' ')),
      ['claude mcp add mivo', 'codex mcp add mivo']);
    return lines.map(fromMcpAdd);
  },
  toml: async (text) => {
    const document = await python(
      'import json, sys, tomllib\nprint(json.dumps(tomllib.loads(sys.stdin.read())))',
      text,
    );
    return [document.mcp_servers.mivo];
  },
};

test('every style names a server the official client starts and reaches the app with', { skip },
  async () => {
    const { stdout: all } = await run(appPath, ['connect'],
      { env: { ...process.env, MIVO_MCP_SOCKET: app.socketPath } });
    for (const [style, read] of Object.entries(readers)) {
      const { stdout: text } = await run(appPath, ['connect', '--style', style],
        { env: { ...process.env, MIVO_MCP_SOCKET: app.socketPath } });
      assert.ok(all.includes(`\n${text}`), `${style} is part of the whole listing`);
      for (const server of await read(text)) {
        assert.equal(server.command, process.env.MIVO_MCP, style);
        assert.deepEqual(server.args, [], style);
        assert.deepEqual(server.env, { MIVO_MCP_SOCKET: app.socketPath }, style);

        const transport = new StdioClientTransport({ ...server, stderr: 'pipe' });
        const client = new Client(clientInfo);
        await client.connect(transport);
        const { tools } = await client.listTools();
        assert.ok(tools.some((tool) => tool.name === 'search_library'), style);
        app.replyWith(`reached through ${style}`);
        const reply = await client.callTool({ name: 'list_recent', arguments: {} });
        assert.deepEqual(reply.content, [{ type: 'text', text: `reached through ${style}` }]);
        await client.close();
      }
    }
  });
