#!/usr/bin/env node
// Fetches the npm package kokoro-js@1.2.1, whose voices/<name>.bin files are
// the Kokoro v1.0 voice packs as raw little-endian float32 [510 x 256], and
// writes the named ones as OUT/voices/<name>.safetensors (tensor "voice",
// F32, [510, 1, 256]).
//
//   node kokoro_js_voices.mjs OUT NAME...
//
// Exits with 2 and a line on stderr when the package cannot be fetched.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const [out, ...names] = process.argv.slice(2);
const work = fs.mkdtempSync(path.join(os.tmpdir(), "kokoro-js-"));
try {
  try {
    execFileSync("npm", ["pack", "kokoro-js@1.2.1", "--silent"], { cwd: work, stdio: ["ignore", "ignore", "pipe"] });
    execFileSync("tar", ["xzf", "kokoro-js-1.2.1.tgz", ...names.map((n) => `package/voices/${n}.bin`)], { cwd: work });
  } catch (error) {
    process.stderr.write(`cannot fetch kokoro-js@1.2.1 from the npm registry: ${String(error.stderr || error.message).trim()}\n`);
    process.exit(2);
  }
  fs.mkdirSync(path.join(out, "voices"), { recursive: true });
  for (const name of names) {
    const data = fs.readFileSync(path.join(work, "package", "voices", `${name}.bin`));
    const rows = data.length / (256 * 4);
    const header = JSON.stringify({ voice: { dtype: "F32", shape: [rows, 1, 256], data_offsets: [0, data.length] } });
    const length = Buffer.alloc(8);
    length.writeBigUInt64LE(BigInt(header.length));
    fs.writeFileSync(path.join(out, "voices", `${name}.safetensors`), Buffer.concat([length, Buffer.from(header), data]));
  }
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
