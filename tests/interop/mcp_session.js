// Starts the built mivo-mcp under the official MCP client and keeps what the
// client complained about, so tests can insist that it complained about nothing.
import assert from 'node:assert/strict';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

export const serverPath = process.env.MIVO_MCP;
if (!serverPath) throw new Error('MIVO_MCP must name the built mivo-mcp executable');

// The two fixed texts of a tool call whose app link failed.
export const kNotListening =
  'Mivo did not answer. Either Mivo is not running on this Mac, or AI app access is switched ' +
  'off. Ask the person to open Mivo and turn on Settings \u2192 Integrations, then try again.';
export const kBroken = 'Mivo did not finish answering. Try again in a moment.';

export const clientInfo = { name: 'interop-client', title: 'Interop Client', version: '1.0.0' };

// `socketPath` becomes MIVO_MCP_SOCKET; connect() runs initialize and sends
// notifications/initialized.
export async function openSession({ socketPath }) {
  const transport = new StdioClientTransport({
    command: serverPath,
    args: [],
    env: { MIVO_MCP_SOCKET: socketPath },
    stderr: 'pipe',
  });
  let stderr = '';
  const stderrEnded = new Promise((resolve) => {
    transport.stderr.on('data', (chunk) => (stderr += chunk));
    transport.stderr.on('end', resolve);
  });
  const client = new Client(clientInfo);
  const errors = [];
  client.onerror = (error) => errors.push(error);
  await client.connect(transport);
  return {
    client,
    // Ends standard input, waits for the process to go and returns what the
    // client rejected on the way and what the server wrote on standard error.
    async close() {
      await client.close();
      await stderrEnded;
      return { errors, stderr };
    },
  };
}

// Closes the session and fails when the client rejected anything on the way
// or the server wrote to standard error.
export async function closeCleanly(session) {
  const { errors, stderr } = await session.close();
  assert.deepEqual(errors.map(String), []);
  assert.equal(stderr, '');
}
