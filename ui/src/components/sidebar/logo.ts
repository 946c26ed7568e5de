// The application logo, drawn on a 100 × 100 canvas: a light-blue rounded
// square inset by 10, an orange panel with a kestrel in flight, and the name
// in bold lettering, partly white and partly dim grey.
const LOGO_SVG = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100" width="100" height="100">
<rect x="10" y="10" width="80" height="80" rx="16" ry="16" fill="#B0E2FF"/>
<rect x="18" y="22" width="64" height="56" rx="10" ry="10" fill="#FFA500"/>
<path d="M32 44 C40 34 48 33 52 38 C56 33 64 31 72 36 C64 38 59 42 56 46 L62 50 L54 49 C51 53 46 54 42 52 L46 48 C42 47 37 46 32 44 Z" fill="#FFFFFF" fill-opacity="0.92"/>
<circle cx="55.5" cy="41" r="1.2" fill="#5A5A5A"/>
<text x="50" y="70" text-anchor="middle" font-family="Arial, Helvetica, sans-serif" font-size="15" font-weight="700"><tspan fill="#FFFFFF">Kes</tspan><tspan fill="#6B6B6B">trel</tspan></text>
</svg>`;

export const LOGO_DATA_URI = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(LOGO_SVG)}`;
