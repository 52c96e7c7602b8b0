// Renders a glTF file into a PNG screenshot, as a viewer would show it: three.js's GLTFLoader in
// headless Chromium (Debian's /usr/bin/chromium, software WebGL), the model framed whole, lit
// from the camera, front faces only (a wrong winding shows as nothing). The page and the files
// are served by the script itself through request interception: nothing listens on a port.
//
//   node render.mjs MODEL.gltf OUTPUT.png [--from=-z|+z|-x|+x|+y|-y] [--size=640x480]
//
// --from names the side the camera looks from (default -z: the source's front, which x's
// negation leaves at -z). Exits 1 when the model does not load or shows no mesh.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => {
    const found = args.find((a) => a.startsWith(`--${name}=`));
    return found ? found.slice(name.length + 3) : fallback;
};
const [model, output] = args.filter((a) => !a.startsWith('--'));
if (!model || !output) {
    console.error('usage: node render.mjs MODEL.gltf OUTPUT.png [--from=-z] [--size=640x480]');
    process.exit(2);
}
const from = option('from', '-z');
const [width, height] = option('size', '640x480').split('x').map(Number);
const directions = { '-z': [0, 0, -1], '+z': [0, 0, 1], '-x': [-1, 0, 0], '+x': [1, 0, 0],
                     '+y': [0, 1, 0], '-y': [0, -1, 0] };
if (!directions[from]) {
    console.error(`--from must be one of ${Object.keys(directions).join(' ')}`);
    process.exit(2);
}

const origin = 'http://viewer.invalid';
const modelDir = path.dirname(path.resolve(model));
const page = `<!doctype html>
<html><head><style>html,body{margin:0;background:#777}</style>
<script type="importmap">{"imports":{"three":"${origin}/three/build/three.module.js",
"three/addons/":"${origin}/three/examples/jsm/"}}</script></head>
<body><script type="module">
import * as THREE from 'three';
import { GLTFLoader } from 'three/addons/loaders/GLTFLoader.js';
const renderer = new THREE.WebGLRenderer({ antialias: true });
renderer.setSize(${width}, ${height});
renderer.setClearColor(0x777777);
document.body.appendChild(renderer.domElement);
const scene = new THREE.Scene();
try {
    const gltf = await new GLTFLoader().loadAsync('${origin}/model/' +
        encodeURIComponent(${JSON.stringify(path.basename(model))}));
    scene.add(gltf.scene);
    let meshes = 0;
    gltf.scene.traverse((o) => { if (o.isMesh) meshes++; });
    const box = new THREE.Box3().setFromObject(gltf.scene);
    const center = box.getCenter(new THREE.Vector3());
    const radius = box.getSize(new THREE.Vector3()).length() / 2 || 1;
    const camera = new THREE.PerspectiveCamera(40, ${width} / ${height}, radius / 100, radius * 100);
    const dir = new THREE.Vector3(...${JSON.stringify(directions[from])});
    camera.position.copy(center).addScaledVector(dir, radius / Math.sin(THREE.MathUtils.degToRad(18)));
    camera.up.set(0, Math.abs(dir.y) > 0.5 ? 0 : 1, Math.abs(dir.y) > 0.5 ? -dir.y : 0);
    camera.lookAt(center);
    scene.add(new THREE.AmbientLight(0xffffff, 1.5));
    const light = new THREE.DirectionalLight(0xffffff, 1.5);
    light.position.copy(camera.position);
    scene.add(light);
    renderer.render(scene, camera);
    window.result = { meshes };
} catch (e) {
    window.result = { error: String(e) };
}
</script></body></html>`;

const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync',
           '--use-gl=angle', '--use-angle=swiftshader', '--enable-unsafe-swiftshader'],
});
let status = 0;
try {
    const context = await browser.newContext({ viewport: { width, height } });
    const tab = await context.newPage();
    tab.on('console', (m) => { if (m.type() === 'error') console.error(`page: ${m.text()}`); });
    await tab.route('**/*', async (route) => {
        const url = new URL(route.request().url());
        if (url.origin !== origin) return route.abort();
        const serve = (file, type) => (fs.existsSync(file)
            ? route.fulfill({ status: 200, contentType: type, body: fs.readFileSync(file) })
            : route.fulfill({ status: 404, body: 'not found' }));
        const rest = decodeURIComponent(url.pathname);
        if (rest === '/') return route.fulfill({ status: 200, contentType: 'text/html', body: page });
        if (rest.startsWith('/three/'))
            return serve(path.join(here, 'node_modules', rest.slice(1)), 'text/javascript');
        if (rest.startsWith('/model/')) {
            const file = path.resolve(modelDir, rest.slice('/model/'.length));
            if (!file.startsWith(modelDir + path.sep)) return route.fulfill({ status: 403 });
            return serve(file, file.endsWith('.png') ? 'image/png' : 'application/octet-stream');
        }
        return route.fulfill({ status: 404, body: 'not found' });
    });
    await tab.goto(`${origin}/`);
    await tab.waitForFunction(() => window.result !== undefined, null, { timeout: 60000 });
    const result = await tab.evaluate(() => window.result);
    if (result.error || result.meshes === 0) {
        console.error(`${model}: ${result.error ?? 'no mesh in the scene'}`);
        status = 1;
    } else {
        await tab.screenshot({ path: output });
        console.log(`${output}: ${result.meshes} mesh(es) from ${model}, seen from ${from}`);
    }
} finally {
    await browser.close();
}
process.exit(status);
