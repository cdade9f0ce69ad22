// list_project_files through the official MCP TypeScript SDK client: paging through a Project
// with the cursor until the last page, with `.ignore` rules honoured.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, appDataDir, run } from './harness.mjs';

const server = await startServer();
const project = join(server.home, 'Projects', 'Paged');
const expected = [];
for (let i = 0; i < 25; i += 1) {
  const folder = join(project, `dir${i % 3}`);
  mkdirSync(folder, { recursive: true });
  const name = `file${String(i).padStart(2, '0')}.md`;
  writeFileSync(join(folder, name), `# ${i}\n`);
  expected.push(`dir${i % 3}/${name}`);
}
writeFileSync(join(project, 'skip.log'), 'left out\n');
writeFileSync(join(project, '.ignore'), '*.log\n');
expected.push('.ignore');
expected.sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
// Settings are read on every call, so writing them after the start is enough.
mkdirSync(appDataDir(server.home), { recursive: true });
writeFileSync(join(appDataDir(server.home), 'session.json'), JSON.stringify({ vaults: [project] }));

async function page(args) {
  const result = await server.client.callTool({ name: 'list_project_files', arguments: args });
  assert.equal(result.isError, false, result.content[0].text);
  assert.equal(result.content.length, 1);
  return JSON.parse(result.content[0].text);
}

await run([
  ['pages of 10 with the cursor cover every listed file once, in byte order', async () => {
    const seen = [];
    let cursor;
    let pages = 0;
    do {
      const record = await page(cursor === undefined ? { projectPath: project, limit: 10 } : { projectPath: project, limit: 10, cursor });
      assert.deepEqual(Object.keys(record), ['projectPath', 'files', 'nextCursor']);
      assert.equal(record.projectPath, project);
      assert.ok(record.files.length <= 10);
      for (const file of record.files) {
        assert.deepEqual(Object.keys(file), ['path', 'relativePath', 'name', 'sizeBytes', 'modifiedAtMs', 'classification']);
        assert.equal(file.path, join(project, file.relativePath));
        seen.push(file.relativePath);
      }
      cursor = record.nextCursor ?? undefined;
      if (cursor !== undefined) assert.equal(cursor, record.files.at(-1).relativePath);
      pages += 1;
    } while (cursor !== undefined && pages < 10);
    assert.equal(pages, 3);
    assert.deepEqual(seen, expected);
  }],
  ['a relative Project path is a tool error', async () => {
    const result = await server.client.callTool({ name: 'list_project_files', arguments: { projectPath: 'Projects/Paged' } });
    assert.equal(result.isError, true);
    assert.deepEqual(JSON.parse(result.content[0].text), { code: 'invalidPath', message: 'Project path must be absolute.' });
  }],
]);
await server.cleanup();
