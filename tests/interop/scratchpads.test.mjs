// Scratchpads as a real MCP client sees them: create one, then find it in the list, with a stub
// `open` on the server's PATH standing in for the desktop app.
import assert from 'node:assert/strict';
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { appDataDir, run, startServer } from './harness.mjs';

const bin = mkdtempSync(join(tmpdir(), 'verdanote-open-stub-'));
writeFileSync(join(bin, 'open'), '#!/bin/sh\nexit 0\n');
chmodSync(join(bin, 'open'), 0o755);

const server = await startServer({
  settings: { agentFullAccess: false, agentScratchpadWriteAccess: true },
  env: { PATH: `${bin}:/usr/bin:/bin` },
});
const scratchpad = join(appDataDir(server.home), 'Scratchpad');

function record(result) {
  assert.equal(result.isError, false, result.content[0]?.text);
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return JSON.parse(result.content[0].text);
}

try {
  await run([
    ['an empty Scratchpad folder lists as an empty array', async () => {
      assert.deepEqual(record(await server.client.callTool({ name: 'list_scratchpads', arguments: {} })), []);
    }],
    ['a created Scratchpad is opened and listed first', async () => {
      const created = record(await server.client.callTool({
        name: 'create_scratchpad', arguments: { title: 'Meeting: notes', content: '  - one\n- two  ' },
      }));
      assert.deepEqual(Object.keys(created), ['path', 'name', 'createdAtMs', 'modifiedAtMs', 'opened']);
      assert.equal(created.name, 'Meeting- notes.md');
      assert.equal(created.path, join(scratchpad, 'Meeting- notes.md'));
      assert.equal(created.opened, true);
      assert.equal(readFileSync(created.path, 'utf8'), '# Meeting: notes\n\n- one\n- two\n');

      const second = record(await server.client.callTool({ name: 'create_scratchpad', arguments: {} }));
      assert.equal(second.name, 'Untitled.md');

      const listed = record(await server.client.callTool({ name: 'list_scratchpads' }));
      assert.deepEqual(listed.map((e) => Object.keys(e)), [0, 1].map(() => ['path', 'name', 'createdAtMs', 'modifiedAtMs']));
      assert.deepEqual(new Set(listed.map((e) => e.name)), new Set(['Meeting- notes.md', 'Untitled.md']));
      const mine = listed.find((e) => e.name === created.name);
      assert.equal(mine.modifiedAtMs, created.modifiedAtMs);
      assert.ok(listed[0].modifiedAtMs >= listed[1].modifiedAtMs);
    }],
  ]);
} finally {
  await server.cleanup();
  rmSync(bin, { recursive: true, force: true });
}
