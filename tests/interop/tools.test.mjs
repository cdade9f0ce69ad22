// The tool surface as the official MCP SDK client sees it: the eight tools with their input
// schemas, and decoding failures of each parameter record as tool error results.
import assert from 'node:assert/strict';
import { startServer, run } from './harness.mjs';

const dialect = 'https://json-schema.org/draft/2020-12/schema';
const pathSchema = {
  $schema: dialect,
  properties: {
    path: { description: 'Absolute path inside a Verdanote Project or Scratchpad allowed in Agent Access', type: 'string' },
  },
  required: ['path'],
  type: 'object',
};
const emptySchema = { properties: {}, type: 'object' };

const server = await startServer();
await run([
  ['the eight tools carry their records\' schemas', async () => {
    const { tools } = await server.client.listTools();
    const schemas = Object.fromEntries(tools.map((t) => [t.name, t.inputSchema]));
    assert.equal(tools.length, 8);
    assert.deepEqual(schemas.list_projects, emptySchema);
    assert.deepEqual(schemas.list_scratchpads, emptySchema);
    for (const name of ['read_document', 'open_in_verdanote', 'resolve_local_path']) {
      assert.deepEqual(schemas[name], pathSchema, name);
    }
    assert.deepEqual(schemas.list_project_files.required, ['projectPath']);
    assert.deepEqual(schemas.list_project_files.properties.limit,
      { default: null, description: 'Maximum files to return; defaults to 500 and is capped at 1000',
        format: 'uint', minimum: 0, type: ['integer', 'null'] });
    assert.deepEqual(schemas.write_document.required, ['path', 'content']);
    assert.deepEqual(schemas.write_document.properties.create.default, false);
    assert.equal('required' in schemas.create_scratchpad, false);
    for (const tool of tools) assert.equal('title' in tool.inputSchema, false, tool.name);
  }],
  ['decoding failures of every record are tool error results with the plain message', async () => {
    const cases = [
      ['read_document', undefined, 'missing field `path`'],
      ['resolve_local_path', { path: ['x'] }, 'invalid type: sequence, expected a string'],
      ['write_document', { path: 1, content: 2 }, 'invalid type: integer `2`, expected a string'],
      ['write_document', { path: '/a', content: 'x', create: 'true' },
        'invalid type: string "true", expected a boolean'],
      ['list_project_files', { limit: -1 }, 'invalid value: integer `-1`, expected u64'],
      ['list_project_files', { projectPath: '/p', limit: 2.5 }, 'invalid type: floating point `2.5`, expected u64'],
      ['create_scratchpad', { title: { text: 'x' } }, 'invalid type: map, expected a string'],
    ];
    for (const [name, args, reason] of cases) {
      const result = await server.client.callTool({ name, arguments: args });
      assert.equal(result.isError, true, name);
      assert.deepEqual(result.content, [{ type: 'text', text: `failed to deserialize parameters: ${reason}` }], name);
    }
  }],
  ['a name in another letter case is not a tool', async () => {
    await assert.rejects(server.client.callTool({ name: 'Read_Document', arguments: { path: '/a' } }),
      /tool not found/);
  }],
]);
await server.cleanup();
