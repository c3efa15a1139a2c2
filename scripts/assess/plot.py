"""The assessment's plot: for every build, trace kind, path and direction, the single-bit
CPA score of the right key byte against the best wrong guess (each the mean
over the 16 key bytes) as the number of traces grows."""

import math
from xml.sax.saxutils import escape

PANEL_W, PANEL_H, MARGIN = 300, 190, 46
COLOURS = {"SubBytes(p^k)": "#1f5fbf", "InvSubBytes(c^k)": "#c0392b"}


def write_svg(rows, path, attack="cpa-bit"):
    panels = []
    for r in rows:
        if r["attack"] != attack:
            continue
        key = (r["build"], r.get("trace", "address"), r["path"], r["direction"])
        if not panels or panels[-1][0] != key:
            panels.append((key, []))
        panels[-1][1].append(r)
    cols = 4
    nrows = max(1, -(-len(panels) // cols))
    width = cols * (PANEL_W + MARGIN) + MARGIN
    height = nrows * (PANEL_H + 2 * MARGIN) + 60
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
           'font-family="sans-serif" font-size="11">' % (width, height),
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="%d" y="22" font-size="14">Single-bit CPA: right key byte (solid) against '
           'the best wrong guess (dashed), mean over 16 bytes</text>' % MARGIN,
           '<text x="%d" y="40" fill="%s">SubBytes(p^k)</text>' % (MARGIN, COLOURS["SubBytes(p^k)"]),
           '<text x="%d" y="40" fill="%s">InvSubBytes(c^k)</text>' % (
               MARGIN + 110, COLOURS["InvSubBytes(c^k)"])]
    for i, ((build, kind, p, d), series_rows) in enumerate(panels):
        x0 = MARGIN + (i % cols) * (PANEL_W + MARGIN)
        y0 = 60 + (i // cols) * (PANEL_H + 2 * MARGIN) + MARGIN // 2
        pts = [pt for r in series_rows for pt in r["series"]]
        ns = [pt[0] for pt in pts]
        lo, hi = math.log10(min(ns)), math.log10(max(ns))
        hi = hi if hi > lo else lo + 1
        top = max(max(pt[2] for pt in pts), max(pt[3] for pt in pts), 1e-9) * 1.05

        def px(n):
            return x0 + (math.log10(n) - lo) / (hi - lo) * PANEL_W

        def py(v):
            return y0 + PANEL_H - v / top * PANEL_H

        out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="none" stroke="#888"/>' %
                   (x0, y0, PANEL_W, PANEL_H))
        out.append('<text x="%d" y="%d">%s</text>' % (x0, y0 - 6, escape("%s, %s, %s, %s" % (build, kind, p, d))))
        out.append('<text x="%d" y="%d" text-anchor="end">%.2f</text>' % (x0 - 4, y0 + 10, top))
        out.append('<text x="%d" y="%d" text-anchor="end">0</text>' % (x0 - 4, y0 + PANEL_H))
        out.append('<text x="%d" y="%d">%d</text>' % (x0, y0 + PANEL_H + 14, min(ns)))
        out.append('<text x="%d" y="%d" text-anchor="end">%d traces</text>' % (
            x0 + PANEL_W, y0 + PANEL_H + 14, max(ns)))
        for r in series_rows:
            colour = COLOURS.get(r["target"], "black")
            for idx, dash in ((2, ""), (3, ' stroke-dasharray="4 3"')):
                line = " ".join("%.1f,%.1f" % (px(pt[0]), py(pt[idx])) for pt in r["series"])
                out.append('<polyline points="%s" fill="none" stroke="%s" stroke-width="1.5"%s/>'
                           % (line, colour, dash))
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")
