// The reference server of the benchmark: the same job as mivo-mcp, written the
// way most MCP servers are, on the official TypeScript SDK. It lists the same
// seven tools and forwards each tool call, as one JSON line, to the app's
// Unix-domain socket, then hands the app's reply back as the tool result.
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import {
  CallToolRequestSchema,
  ErrorCode,
  ListToolsRequestSchema,
  McpError,
} from "@modelcontextprotocol/sdk/types.js";
import { instructions, tools } from "./tools.mjs";

const notListening =
  "Mivo did not answer. Either Mivo is not running on this Mac, or AI app access is switched off. Ask the person to open Mivo and turn on Settings \u2192 Integrations, then try again.";
const broken = "Mivo did not finish answering. Try again in a moment.";

function socketPath() {
  const fromEnvironment = process.env.MIVO_MCP_SOCKET;
  if (fromEnvironment) return fromEnvironment;
  return path.join(os.homedir(), ".local/share/Mivo/agent.sock");
}

// One exchange: connect, write the request line, read one reply line, close.
function send(request, to) {
  return new Promise((resolve, reject) => {
    const socket = net.createConnection(to);
    const chunks = [];
    let connected = false;
    let done = false;
    const finish = (error, line) => {
      if (done) return;
      done = true;
      socket.destroy();
      if (error) reject(error);
      else resolve(line);
    };
    socket.setTimeout(180_000, () => finish(Object.assign(new Error("timeout"), { broken: true })));
    socket.on("connect", () => {
      connected = true;
      socket.write(JSON.stringify(request) + "\n");
    });
    socket.on("data", (chunk) => {
      const end = chunk.indexOf(10);
      if (end < 0) {
        chunks.push(chunk);
        return;
      }
      chunks.push(chunk.subarray(0, end));
      finish(null, Buffer.concat(chunks).toString("utf8"));
    });
    socket.on("end", () => {
      if (chunks.length > 0) finish(null, Buffer.concat(chunks).toString("utf8"));
      else finish(Object.assign(new Error("no reply"), { broken: true }));
    });
    socket.on("error", (error) => finish(Object.assign(error, { notListening: !connected })));
  });
}

let clientName = "An AI app";

const server = new Server(
  { name: "mivo", title: "Mivo", version: "0" },
  { capabilities: { tools: {} }, instructions },
);

server.oninitialized = () => {
  const info = server.getClientVersion();
  const name = info?.title || info?.name;
  if (name) clientName = name;
};

server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools }));

server.setRequestHandler(CallToolRequestSchema, async (request) => {
  const { name, arguments: args } = request.params;
  if (!tools.some((tool) => tool.name === name)) {
    throw new McpError(ErrorCode.InvalidParams, "Unknown tool");
  }
  let text;
  let isError;
  try {
    const reply = JSON.parse(
      await send({ client: clientName, tool: name, arguments: args ?? {} }, socketPath()),
    );
    if (typeof reply.text !== "string" || typeof reply.isError !== "boolean") {
      throw new Error("bad reply");
    }
    ({ text, isError } = reply);
  } catch (error) {
    text = error.notListening ? notListening : broken;
    isError = true;
  }
  return { content: [{ type: "text", text }], isError };
});

await server.connect(new StdioServerTransport());
