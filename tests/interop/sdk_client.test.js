// The official MCP TypeScript client drives the built mivo-mcp. The client
// checks every answer against its own schemas; on top of that each test
// requires that it reported no error and that the server wrote nothing on
// standard error.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import {
  InitializeResultSchema,
  LATEST_PROTOCOL_VERSION,
  McpError,
} from '@modelcontextprotocol/sdk/types.js';
import { AjvJsonSchemaValidator } from '@modelcontextprotocol/sdk/validation/ajv';

import { startFakeApp } from './fake_app.js';
import { clientInfo, closeCleanly, kBroken, kNotListening, openSession } from './mcp_session.js';

const kNewestServed = '2025-06-18';

function textResult(text, isError) {
  return { content: [{ type: 'text', text }], isError };
}

let app;
before(async () => {
  app = await startFakeApp();
});
after(async () => {
  await app?.stop();
});

describe('without an app listening', () => {
  test('connects, lists the tools, pings and gets the "did not answer" result', async () => {
    const nobody = path.join(path.dirname(app.socketPath), 'nobody.sock');
    const session = await openSession({ socketPath: nobody });
    const { client } = session;

    assert.equal(client.getServerVersion().name, 'mivo');
    assert.equal(client.getServerVersion().title, 'Mivo');
    assert.equal(typeof client.getServerVersion().version, 'string');
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
    assert.ok(client.getInstructions().length > 0);

    const { tools } = await client.listTools();
    assert.equal(tools.length, 7);
    assert.equal(new Set(tools.map((tool) => tool.name)).size, 7);
    // A client compiles each input schema to check arguments before it calls.
    const validator = new AjvJsonSchemaValidator();
    for (const tool of tools) {
      assert.equal(tool.inputSchema.type, 'object', tool.name);
      assert.doesNotThrow(() => validator.getValidator(tool.inputSchema), tool.name);
    }

    assert.deepEqual(await client.ping(), {});

    const result = await client.callTool({ name: tools[0].name, arguments: {} });
    assert.deepEqual(result, textResult(kNotListening, true));

    await closeCleanly(session);
  });
});

describe('protocol version negotiation', () => {
  test('a client that asks for a newer version gets the newest served one and carries on', async () => {
    // The pinned client must really ask for something newer than the server knows.
    assert.notEqual(LATEST_PROTOCOL_VERSION, kNewestServed);
    assert.ok(LATEST_PROTOCOL_VERSION > kNewestServed);

    const session = await openSession({ socketPath: app.socketPath });
    const { client } = session;
    assert.deepEqual(await client.ping(), {});
    assert.equal((await client.listTools()).tools.length, 7);

    // A repeated initialize is answered afresh; it is how to see the agreed version.
    const cases = [
      [LATEST_PROTOCOL_VERSION, kNewestServed],
      ['2099-01-01', kNewestServed],
      ['2025-06-18', '2025-06-18'],
      ['2025-03-26', '2025-03-26'],
      ['2024-11-05', '2024-11-05'],
    ];
    for (const [asked, agreed] of cases) {
      const result = await client.request(
        {
          method: 'initialize',
          params: { protocolVersion: asked, capabilities: {}, clientInfo },
        },
        InitializeResultSchema,
      );
      assert.equal(result.protocolVersion, agreed, `asked for ${asked}`);
    }

    app.replyWith('still here');
    assert.deepEqual(
      await client.callTool({ name: 'list_recent', arguments: {} }),
      textResult('still here', false),
    );

    await closeCleanly(session);
  });
});

describe('with an app listening', () => {
  test('calls every listed tool and passes the client name and arguments on', async () => {
    const session = await openSession({ socketPath: app.socketPath });
    const { client } = session;
    const { tools } = await client.listTools();
    const first = app.requests.length;

    for (const tool of tools) {
      const args = { query: `about ${tool.name}`, limit: 3 };
      app.replyWith(`reply from ${tool.name}`);
      const result = await client.callTool({ name: tool.name, arguments: args });
      assert.deepEqual(result, textResult(`reply from ${tool.name}`, false), tool.name);
    }
    assert.deepEqual(
      app.requests.slice(first),
      tools.map((tool) => ({
        client: clientInfo.title,
        tool: tool.name,
        arguments: { query: `about ${tool.name}`, limit: 3 },
      })),
    );

    await closeCleanly(session);
  });

  test('hands every kind of app answer to the client as a result it accepts', async () => {
    const session = await openSession({ socketPath: app.socketPath });
    const { client } = session;
    await client.listTools();

    const unusual = 'Line one\nLine two \u2014 \u201cquoted\u201d /Users/me/talk.m4a \ud83c\udf99\t\u0001';
    const large = 'word '.repeat(200000);
    const cases = [
      ['a plain reply', () => app.replyWith('Found 2 items.'), textResult('Found 2 items.', false)],
      ['a reply the app marks as an error', () => app.replyWith('Meetings are switched off.', true),
        textResult('Meetings are switched off.', true)],
      ['an empty reply', () => app.replyWith(''), textResult('', false)],
      ['escapes, controls and characters beyond the BMP', () => app.replyWith(unusual),
        textResult(unusual, false)],
      ['a reply of a megabyte', () => app.replyWith(large), textResult(large, false)],
      ['an app that closes without replying', () => app.closeWithoutReply(),
        textResult(kBroken, true)],
    ];
    for (const [label, arrange, expected] of cases) {
      arrange();
      const result = await client.callTool({ name: 'search_library', arguments: { query: 'x' } });
      assert.deepEqual(result, expected, label);
    }

    // No arguments at all: the app still receives an object.
    app.replyWith('recent');
    assert.deepEqual(await client.callTool({ name: 'list_recent' }), textResult('recent', false));
    assert.deepEqual(app.requests.at(-1).arguments, {});

    await closeCleanly(session);
  });

  test('an unknown tool is a JSON-RPC error the client reports as such', async () => {
    const session = await openSession({ socketPath: app.socketPath });
    const sent = app.requests.length;
    await assert.rejects(
      session.client.callTool({ name: 'Search_Library', arguments: {} }),
      (error) => error instanceof McpError && error.code === -32602 && /Unknown tool/.test(error.message),
    );
    assert.equal(app.requests.length, sent);
    assert.deepEqual(await session.client.ping(), {});
    await closeCleanly(session);
  });
});
