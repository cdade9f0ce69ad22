// The spine of the server as a real MCP client sees it: initialize, ping, list tools, call a
// tool, close.
import assert from 'node:assert/strict';
import { startServer, run } from './harness.mjs';

const toolNames = [
  'create_scratchpad', 'list_project_files', 'list_projects', 'list_scratchpads',
  'open_in_verdanote', 'read_document', 'resolve_local_path', 'write_document',
];

const server = await startServer();
await run([
  ['initialize announces the server', async () => {
    assert.deepEqual(server.client.getServerVersion(), { name: 'verdanote', version: '0.11.1' });
    assert.deepEqual(server.client.getServerCapabilities(), { tools: {} });
    assert.equal(server.client.getInstructions(),
      'Access only Verdanote Projects and Scratchpads allowed in Agent Access settings. ' +
      'Secret-file contents are never returned.');
  }],
  ['ping', async () => {
    assert.deepEqual(await server.client.ping(), {});
  }],
  ['tools are listed by name, each with a description and an object schema', async () => {
    const { tools, nextCursor } = await server.client.listTools();
    assert.equal(nextCursor, undefined);
    assert.deepEqual(tools.map((t) => t.name), toolNames);
    for (const tool of tools) {
      assert.deepEqual(Object.keys(tool), ['name', 'description', 'inputSchema'], tool.name);
      assert.equal(tool.inputSchema.type, 'object', tool.name);
    }
  }],
  ['a tool call answers with one text item', async () => {
    const result = await server.client.callTool({ name: 'list_projects', arguments: {} });
    assert.equal(result.isError, false);
    assert.equal(result.content.length, 1);
    assert.equal(result.content[0].type, 'text');
    assert.doesNotThrow(() => JSON.parse(result.content[0].text));
  }],
  ['undecodable arguments are a tool error, not a protocol error', async () => {
    const result = await server.client.callTool({ name: 'read_document', arguments: {} });
    assert.equal(result.isError, true);
    assert.equal(result.content[0].text, 'failed to deserialize parameters: missing field `path`');
  }],
  ['an unknown tool is a protocol error', async () => {
    await assert.rejects(server.client.callTool({ name: 'made_up', arguments: {} }), /tool not found/);
  }],
  ['closing ends the process with status 0', async () => {
    await server.client.close();
    assert.equal(await server.exited, 0);
    assert.equal(server.stderr(), '');
  }],
]);
await server.cleanup();
