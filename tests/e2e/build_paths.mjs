// Where the programs under test live when the environment names none: the build/ folder of the
// checkout this file belongs to, wherever that checkout is.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const REPO_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const DEFAULT_BUILD_DIR = path.join(REPO_DIR, 'build');

/** A program of the default build, e.g. buildPath('tests', 'fake_rcon_server'). */
export function buildPath(...parts) {
  return path.join(DEFAULT_BUILD_DIR, ...parts);
}
