// Writes the left panel's background picture as SVG on stdout: a glass-and-concrete tower seen
// from below against a blue sky. Fully deterministic: no randomness other than a fixed-seed LCG.
const W = 1122;
const H = 1402;

let seed = 20240917;
function rand() {
  seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
  return seed / 4294967296;
}

// Projective map of the unit square onto a quadrilateral [p00, p10, p11, p01]
// (u runs along a floor, v from the ground up).
function quadMap([p00, p10, p11, p01]) {
  const [x0, y0] = p00, [x1, y1] = p10, [x2, y2] = p11, [x3, y3] = p01;
  const dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
  const sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
  const den = dx1 * dy2 - dx2 * dy1;
  const g = (sx * dy2 - dx2 * sy) / den;
  const h = (dx1 * sy - sx * dy1) / den;
  const a = x1 - x0 + g * x1, b = x3 - x0 + h * x3;
  const d = y1 - y0 + g * y1, e = y3 - y0 + h * y3;
  return (u, v) => {
    const w = g * u + h * v + 1;
    return [(a * u + b * v + x0) / w, (d * u + e * v + y0) / w];
  };
}

const f = (n) => n.toFixed(1);
function poly(map, u0, v0, u1, v1, attrs) {
  const pts = [map(u0, v0), map(u1, v0), map(u1, v1), map(u0, v1)];
  return `<path d="M${pts.map(([x, y]) => `${f(x)} ${f(y)}`).join('L')}Z" ${attrs}/>`;
}

const corner = 690;
const glassQuad = [[120, 1560], [corner, 1560], [corner, 210], [470, 372]];
const concreteQuad = [[corner, 1560], [1330, 1560], [1050, 330], [corner, 210]];
const glass = quadMap(glassQuad);
const concrete = quadMap(concreteQuad);
const floors = 34;
const out = [];

out.push(`<svg xmlns="http://www.w3.org/2000/svg" width="${W}" height="${H}" viewBox="0 0 ${W} ${H}">`);
out.push(`<defs>
<linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">
<stop offset="0" stop-color="#0f4fc4"/><stop offset="0.45" stop-color="#3d86e6"/><stop offset="1" stop-color="#a9d3fa"/>
</linearGradient>
<radialGradient id="sun" cx="1" cy="0.05" r="0.7">
<stop offset="0" stop-color="#fff" stop-opacity="0.75"/><stop offset="1" stop-color="#fff" stop-opacity="0"/>
</radialGradient>
<linearGradient id="glassTint" x1="0" y1="0" x2="0.35" y2="1">
<stop offset="0" stop-color="#4f93e0"/><stop offset="0.5" stop-color="#2460b8"/><stop offset="1" stop-color="#123d80"/>
</linearGradient>
<linearGradient id="streak" x1="0" y1="0" x2="1" y2="0.55">
<stop offset="0.30" stop-color="#fff" stop-opacity="0"/><stop offset="0.42" stop-color="#fff" stop-opacity="0.38"/>
<stop offset="0.47" stop-color="#fff" stop-opacity="0.08"/><stop offset="0.55" stop-color="#fff" stop-opacity="0.24"/>
<stop offset="0.66" stop-color="#fff" stop-opacity="0"/>
</linearGradient>
<linearGradient id="stone" x1="0" y1="0" x2="1" y2="0.2">
<stop offset="0" stop-color="#f1efea"/><stop offset="1" stop-color="#bfc3c9"/>
</linearGradient>
<linearGradient id="shade" x1="0" y1="0" x2="0" y2="1">
<stop offset="0" stop-color="#0a1c3c" stop-opacity="0"/><stop offset="1" stop-color="#0a1c3c" stop-opacity="0.35"/>
</linearGradient>
<filter id="soft" x="-30%" y="-60%" width="160%" height="220%"><feGaussianBlur stdDeviation="14"/></filter>
<clipPath id="glassFace">${poly(glass, 0, 0, 1, 1, '')}</clipPath>
</defs>`);

// Sky, sun glow and a few clouds.
out.push(`<rect width="${W}" height="${H}" fill="url(#sky)"/><rect width="${W}" height="${H}" fill="url(#sun)"/>`);
// Kept clear of where the launcher puts its brand line over the picture.
const clouds = [[110, 320, 0.9], [1000, 150, 0.9], [1090, 640, 0.7], [150, 860, 0.7]];
out.push('<g fill="#fff" filter="url(#soft)">');
for (const [cx, cy, s] of clouds) {
  for (let i = 0; i < 6; i++) {
    const rx = (60 + rand() * 70) * s, ry = (22 + rand() * 18) * s;
    const x = cx + (rand() - 0.5) * 220 * s, y = cy + (rand() - 0.5) * 40 * s;
    out.push(`<ellipse cx="${f(x)}" cy="${f(y)}" rx="${f(rx)}" ry="${f(ry)}" opacity="${(0.55 + rand() * 0.3).toFixed(2)}"/>`);
  }
}
out.push('</g>');

// Glass curtain wall: tinted panes, each a little different, behind a grid of mullions.
out.push(poly(glass, 0, 0, 1, 1, 'fill="url(#glassTint)"'));
const cols = 10;
out.push('<g>');
for (let r = 0; r < floors; r++) {
  for (let c = 0; c < cols; c++) {
    const light = rand();
    const fill = light > 0.82 ? '#9cc9f5' : light > 0.55 ? '#5d9ae3' : light < 0.12 ? '#0d2f66' : null;
    if (!fill) continue;
    const op = (0.25 + rand() * 0.35).toFixed(2);
    out.push(poly(glass, c / cols, r / floors, (c + 1) / cols, (r + 1) / floors, `fill="${fill}" opacity="${op}"`));
  }
}
out.push('</g>');
out.push(`<g clip-path="url(#glassFace)"><rect width="${W}" height="${H}" fill="url(#streak)"/></g>`);
out.push('<g fill="#d3e1f1" opacity="0.75">');
for (let c = 0; c <= cols; c++) out.push(poly(glass, c / cols - 0.004, 0, c / cols + 0.004, 1, ''));
for (let r = 0; r <= floors; r++) out.push(poly(glass, 0, r / floors - 0.0025, 1, r / floors + 0.0025, ''));
out.push('</g>');

// Concrete face: slabs and piers with deep-set windows.
out.push(poly(concrete, 0, 0, 1, 1, 'fill="url(#stone)"'));
const bays = 8;
out.push('<g>');
for (let r = 0; r < floors; r++) {
  for (let c = 0; c < bays; c++) {
    const u0 = (c + 0.16) / bays, u1 = (c + 0.84) / bays;
    const v0 = (r + 0.22) / floors, v1 = (r + 0.86) / floors;
    const tone = rand();
    const fill = tone > 0.85 ? '#7fb4ec' : tone > 0.4 ? '#2f5f9e' : '#1c3f73';
    out.push(poly(concrete, u0, v0, u1, v1, `fill="${fill}"`));
    out.push(poly(concrete, u0, v1 - 0.12 / floors, u1, v1, 'fill="#0b2344" opacity="0.45"'));
    out.push(poly(concrete, u0, v0, u0 + 0.05 / bays, v1, 'fill="#0b2344" opacity="0.35"'));
  }
}
out.push('</g>');
out.push(poly(concrete, 0, 0, 1, 1, 'fill="url(#shade)"'));

// Corner edge and roof parapet catch the light.
out.push(`<path d="M${corner - 3} 1560L${corner - 3} 210L${corner + 3} 210L${corner + 3} 1560Z" fill="#f7fbff" opacity="0.8"/>`);
out.push(poly(glass, 0, 1 - 0.008, 1, 1, 'fill="#e9f1fb"'));
out.push(poly(concrete, 0, 1 - 0.008, 1, 1, 'fill="#fbfaf7"'));
out.push('</svg>');
process.stdout.write(out.join('\n') + '\n');
