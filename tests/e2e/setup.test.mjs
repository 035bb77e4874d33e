// The set-up hook: a start whose set-up fails ends with exit code 101 and one crash record.
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import { describe, test } from 'node:test';
import { crashRecords, makeProfileDirs, runOnce } from './harness.mjs';

describe('set-up', { timeout: 60_000 }, () => {
  test('a data folder that cannot be created ends the start with 101 and one crash record', async () => {
    const dirs = await makeProfileDirs();
    try {
      // A file where the data folder's parent should be: the set-up cannot create the folder.
      await fs.rm(dirs.XDG_DATA_HOME, { recursive: true });
      await fs.writeFile(dirs.XDG_DATA_HOME, 'not a folder\n');
      const r = await runOnce({ dirs, timeoutMs: 30_000 });
      assert.equal(r.timedOut, false, JSON.stringify(r));
      assert.equal(r.code, 101, JSON.stringify(r));
      const log = dirs.readLog();
      const records = crashRecords(log);
      assert.equal(records.length, 1, log);
      assert.match(records[0], /Crash: panicked at [^\n]+:\d+:\d+:$/, log);
      // The message follows on the next line.
      const next = log.split('\n')[log.split('\n').indexOf(records[0]) + 1];
      assert.match(next, /^Failed to setup app: error encountered during setup hook: .+/, log);
    } finally {
      await dirs.remove();
    }
  });
});
