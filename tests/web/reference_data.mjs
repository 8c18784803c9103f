// The reference data of independent tools: MOLWB_SHARED_DATA_DIR (the build gives it),
// or, run by hand without it, beside the checkout. A test that needs it fails without
// it, saying where it looked.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

const SOURCE = process.env.MOLWB_SOURCE_DIR;
const places = process.env.MOLWB_SHARED_DATA_DIR ? [process.env.MOLWB_SHARED_DATA_DIR] : [path.join(SOURCE, '..', 'shared', 'data'), path.join(SOURCE, '..', '..', 'shared', 'data')];

// The path of a file of the reference data.
export function sharedFile(...parts) {
  const dir = places.find((d) => fs.existsSync(d));
  assert.ok(dir, `the reference data of independent tools is missing: none of ${places.join(', ')} (set MOLWB_SHARED_DATA_DIR)`);
  const file = path.join(dir, ...parts);
  assert.ok(fs.existsSync(file), `the reference data has no ${file}`);
  return file;
}
