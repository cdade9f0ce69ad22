// Reading and updating a document as the official MCP SDK client sees it: the record in the one
// text item, the revision round trip, and a stale revision refused.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startServer, appDataDir, run } from './harness.mjs';

const server = await startServer();
const project = join(server.home, 'Project');
mkdirSync(project, { recursive: true });
mkdirSync(appDataDir(server.home), { recursive: true });
writeFileSync(join(appDataDir(server.home), 'session.json'), JSON.stringify({ vaults: [project] }));
const doc = join(project, 'notes.md');
const original = '# Notes\n"quoted" \\ tab\t\u2028 \u2713\n';
writeFileSync(doc, original);

async function call(name, args) {
  const result = await server.client.callTool({ name, arguments: args });
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return { isError: result.isError, record: JSON.parse(result.content[0].text) };
}

let revision;
await run([
  ['read_document returns the text, its revision and the classification', async () => {
    const { isError, record } = await call('read_document', { path: doc });
    assert.equal(isError, false);
    assert.deepEqual(Object.keys(record), ['path', 'content', 'revision', 'classification']);
    assert.equal(record.path, doc);
    assert.equal(record.content, original);
    assert.match(record.revision, /^[0-9a-f]{64}$/);
    assert.equal(record.classification, 'ordinary');
    revision = record.revision;
  }],
  ['write_document replaces the document when the revision matches', async () => {
    const { isError, record } = await call('write_document',
      { path: doc, content: 'second\n', expectedRevision: revision });
    assert.equal(isError, false);
    assert.deepEqual(record, { path: doc, revision: record.revision, created: false });
    assert.equal(readFileSync(doc, 'utf8'), 'second\n');
    const again = await call('read_document', { path: doc });
    assert.equal(again.record.revision, record.revision);
  }],
  ['an update from the old revision is refused and changes nothing', async () => {
    const { isError, record } = await call('write_document',
      { path: doc, content: 'third\n', expectedRevision: revision });
    assert.equal(isError, true);
    assert.deepEqual(record, {
      code: 'revisionMismatch',
      message: 'The document changed after it was read. Read it again before writing.',
    });
    assert.equal(readFileSync(doc, 'utf8'), 'second\n');
  }],
  ['a 1 MiB document arrives whole', async () => {
    const big = 'x'.repeat(1048575) + '\n';
    writeFileSync(join(project, 'big.txt'), big);
    const { isError, record } = await call('read_document', { path: join(project, 'big.txt') });
    assert.equal(isError, false);
    assert.equal(record.content, big);
  }],
]);
await server.cleanup();
