// Runs the Khronos glTF validator over every .gltf file under the directories given (the model
// export tests write theirs there), loading buffers and pictures from beside each file. Prints
// one line per file and every error and warning; exits 1 when a file has an error or a warning,
// or when no file was found (a run that validated nothing proves nothing).
//
//   node validate.mjs DIRECTORY...
import fs from 'node:fs';
import path from 'node:path';
import validator from 'gltf-validator';

function gltfFiles(dir) {
    const found = [];
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
        const full = path.join(dir, entry.name);
        if (entry.isDirectory()) found.push(...gltfFiles(full));
        else if (entry.name.endsWith('.gltf')) found.push(full);
    }
    return found.sort();
}

const dirs = process.argv.slice(2);
if (dirs.length === 0) {
    console.error('usage: node validate.mjs DIRECTORY...');
    process.exit(2);
}
const files = dirs.flatMap((dir) => gltfFiles(dir));
if (files.length === 0) {
    console.error(`no .gltf file under ${dirs.join(', ')}`);
    process.exit(1);
}

let failed = 0;
for (const file of files) {
    const report = await validator.validateBytes(new Uint8Array(fs.readFileSync(file)), {
        uri: path.basename(file),
        format: 'gltf',
        externalResourceFunction: (uri) =>
            fs.promises.readFile(path.resolve(path.dirname(file), decodeURIComponent(uri))),
    });
    const { numErrors, numWarnings, numInfos, numHints, messages } = report.issues;
    console.log(`${file}: ${numErrors} errors, ${numWarnings} warnings, ${numInfos} infos, ` +
                `${numHints} hints`);
    for (const m of messages) {
        if (m.severity <= 1) console.log(`  ${m.severity === 0 ? 'error' : 'warning'} ${m.code}` +
                                         ` at ${m.pointer ?? ''}: ${m.message}`);
    }
    if (numErrors > 0 || numWarnings > 0) failed += 1;
}
console.log(`${files.length - failed} passed, ${failed} failed`);
process.exit(failed > 0 ? 1 : 0);
