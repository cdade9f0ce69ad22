// Agent Access through the official MCP TypeScript SDK client: list_projects as a real client
// reads it, following session.json as the user changes it.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, renameSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, appDataDir, run } from './harness.mjs';

const server = await startServer();
const alpha = join(server.home, 'Projects', 'Alpha');
const beta = join(server.home, 'Projects', 'Beta');
mkdirSync(alpha, { recursive: true });
mkdirSync(beta, { recursive: true });

function writeSettings(settings) {
  mkdirSync(appDataDir(server.home), { recursive: true });
  const file = join(appDataDir(server.home), 'session.json');
  writeFileSync(`${file}.tmp`, JSON.stringify(settings));
  renameSync(`${file}.tmp`, file);
}

async function listProjects() {
  const result = await server.client.callTool({ name: 'list_projects', arguments: {} });
  assert.equal(result.isError, false, result.content[0].text);
  assert.equal(result.content.length, 1);
  return JSON.parse(result.content[0].text);
}

await run([
  ['no settings file: no Projects', async () => {
    assert.deepEqual(await listProjects(), []);
  }],
  ['the configured Projects, in order, as a bare array of name and path', async () => {
    writeSettings({ vaults: [beta, alpha, join(server.home, 'missing')] });
    const projects = await listProjects();
    assert.deepEqual(projects, [{ name: 'Beta', path: beta }, { name: 'Alpha', path: alpha }]);
    assert.deepEqual(Object.keys(projects[0]), ['name', 'path']);
  }],
  ['a change to the allowed Projects shows on the next call', async () => {
    writeSettings({ vaults: [beta, alpha], agentFullAccess: false, agentAllowedProjects: [alpha] });
    assert.deepEqual(await listProjects(), [{ name: 'Alpha', path: alpha }]);
  }],
  ['MCP access turned off: a tool error naming the Agent Access settings', async () => {
    writeSettings({ agentMcpEnabled: false });
    const result = await server.client.callTool({ name: 'list_projects', arguments: {} });
    assert.equal(result.isError, true);
    assert.deepEqual(JSON.parse(result.content[0].text), {
      code: 'mcpAccessDisabled',
      message: 'MCP access is turned off in Verdanote Agent Access settings.',
    });
  }],
]);
await server.cleanup();
