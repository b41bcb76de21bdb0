// Prints a hash of each live picture's pixels (the object and the partials)
// for every object at three geometries, sounding and silent, at a fixed time,
// in every engine: run it before and after a change that must not change what
// the pictures show, and compare the output.
//   node tests/browser/canvas_hashes.mjs > before.txt
import { serve, launch, pageApi, availableEngines } from './harness.mjs';

function tick(voices) {
  const viz = new Array(1062).fill(0);
  viz[1] = voices; viz[2] = 160; viz[3] = 57; viz[4] = 0.1;
  for (let v = 0; v < voices; v++) {
    viz[6 + 66 * v] = 220 * (1 + v / 4);
    [0.2, 0.15, 0.1, 0.08, 0.05, 0.03].forEach((a, d) => { viz[8 + 66 * v + d] = a; });
  }
  return { t: 'tick', level: 0.3, rate: 48000, mod: 0, bend: 0, note: 57, held: [], viz };
}

const server = await serve();
try {
  for (const engine of availableEngines()) {
    const b = await launch(engine);
    try {
      const pg = await pageApi(b, server.base, false).load();
      await pg.boot();
      for (let s = 0; s < 8; s++) {
        for (const geo of [0, 0.5, 1]) {
          for (const voices of [2, 0]) {
            await pg.run((i, g) => { setP('shape', i, true); setP('geo', g, true); }, s, geo);
            await pg.deliver(tick(voices));
            const h = await pg.run(() => {
              const hash = (id) => {
                const cv = document.getElementById(id);
                const d = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data;
                let x = 0x811c9dc5;
                for (let i = 0; i < d.length; i++) x = Math.imul(x ^ d[i], 0x01000193) >>> 0;
                return `${cv.width}x${cv.height}:${x.toString(16)}`;
              };
              rebuild(); // the table as the values give it, whether or not a frame has come
              phase.fill(0);
              prevNow = -1;
              drawObj(50000);
              specDrawn.table = null;
              drawSpec();
              return [hash('obj'), hash('spec')];
            });
            console.log(`${engine} object ${s} geo ${geo} voices ${voices}: obj ${h[0]} spec ${h[1]}`);
          }
        }
      }
    } finally {
      await b.close();
    }
  }
} finally {
  await server.close();
}
