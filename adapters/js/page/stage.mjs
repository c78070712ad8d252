// Writes the page's folder, which any web server can serve as it is:
//
//   node stage.mjs DEST PACKAGE_DIR NODE_MODULES
//
// the page's own files, the zanbok package (as the build staged it) in
// zanbok/, and HyperFormula's browser bundle.
import { cpSync, mkdirSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const PAGE_FILES = ['index.html', 'page.js', 'page.css'];

export function stagePage(dest, packageDir, nodeModules) {
  rmSync(dest, { recursive: true, force: true });
  mkdirSync(dest, { recursive: true });
  for (const file of PAGE_FILES) cpSync(join(here, file), join(dest, file));
  cpSync(packageDir, join(dest, 'zanbok'), { recursive: true });
  cpSync(join(nodeModules, 'hyperformula', 'dist', 'hyperformula.full.min.js'), join(dest, 'hyperformula.full.min.js'));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [dest, packageDir, nodeModules] = process.argv.slice(2);
  if (!nodeModules) {
    console.error('usage: node stage.mjs DEST PACKAGE_DIR NODE_MODULES');
    process.exit(2);
  }
  stagePage(dest, packageDir, nodeModules);
  console.log(dest);
}
