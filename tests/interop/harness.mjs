// Interop harness: starts the real verdanote-mcp binary through the official MCP TypeScript SDK's
// stdio client transport, with a temporary HOME (and optional session.json), and a tiny runner
// that prints the closing line "N passed, M failed".
import { mkdtempSync, mkdirSync, writeFileSync, rmSync, realpathSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

// The binary under test: the first argument after the script.
export const binary = process.argv[2];

// The app-data folder under a home folder.
export function appDataDir(home) {
  return join(home, 'Library', 'Application Support', 'com.ambrelle.pinnock');
}

// Starts the server and connects a client (the initialize handshake included).
// `settings`: an object or text written to session.json first; `env`: extra variables.
// Returns { client, transport, home, exited, cleanup }: `exited` resolves with the exit code once
// the process ends; `cleanup` closes the client and removes the home folder.
export async function startServer({ settings, env = {}, clientName = 'interop' } = {}) {
  if (!binary) throw new Error('usage: node <test>.mjs <path to verdanote-mcp>');
  const home = realpathSync(mkdtempSync(join(tmpdir(), 'verdanote-interop-')));
  if (settings !== undefined) {
    mkdirSync(appDataDir(home), { recursive: true });
    const text = typeof settings === 'string' ? settings : JSON.stringify(settings);
    writeFileSync(join(appDataDir(home), 'session.json'), text);
  }
  const transport = new StdioClientTransport({
    command: binary,
    args: [],
    env: { HOME: home, PATH: process.env.PATH ?? '/usr/bin:/bin', ...env },
    stderr: 'pipe',
  });
  const client = new Client({ name: clientName, version: '1.0.0' });
  let stderr = '';
  transport.stderr?.on('data', (chunk) => { stderr += chunk; });
  await client.connect(transport);
  // The transport keeps the child to itself; its exit code is what the tests look at.
  const child = transport._process;
  const exited = new Promise((resolve) => {
    if (!child) resolve(null);
    else if (child.exitCode !== null) resolve(child.exitCode);
    else child.once('exit', (code) => resolve(code));
  });
  const cleanup = async () => {
    await client.close().catch(() => {});
    rmSync(home, { recursive: true, force: true });
  };
  return { client, transport, home, exited, stderr: () => stderr, cleanup };
}

// Runs named async checks in order and prints one line per failure and the closing line.
// Exits non-zero when any check failed.
export async function run(checks) {
  let passed = 0;
  let failed = 0;
  for (const [name, check] of checks) {
    try {
      await check();
      passed += 1;
    } catch (error) {
      failed += 1;
      console.log(`FAIL ${name}: ${error?.stack ?? error}`);
    }
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exitCode = failed === 0 ? 0 : 1;
}
