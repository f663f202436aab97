"""The report's page: the aims with their figures, then one section per measurement."""
import html
import os
import time


def _cell(c):
    text = str(c)
    kind = " class='pass'" if text.startswith("pass") else " class='miss'" if text.startswith("MISS") else ""
    return "<td%s>%s</td>" % (kind, html.escape(text))


def _table(rows):
    if not rows:
        return ""
    head = "".join("<th>%s</th>" % html.escape(str(c)) for c in rows[0])
    body = "".join("<tr>%s</tr>" % "".join(_cell(c) for c in row) for row in rows[1:])
    return "<table><tr>%s</tr>%s</table>\n" % (head, body)


def verdict(aim, enforced):
    if aim.ok is None:
        return "not measured"
    state = "pass" if aim.ok else "MISS"
    if aim.timing:
        return state + " (timing, not enforced)"
    return state + (" (enforced)" if aim.id in enforced else " (not enforced yet)")


def write(out, aims, sections, enforced, short, seconds):
    rows = [["aim", "issue", "what", "figure", "result"]]
    rows += [[a.id, a.issue, a.text, a.figure, verdict(a, enforced)] for a in aims]
    parts = ["<!DOCTYPE html>\n<html><head><meta charset='utf-8'><title>Sound report</title><style>",
             "body{font-family:sans-serif;margin:1.5em;max-width:1500px}",
             "table{border-collapse:collapse;margin:0.5em 0 1em}",
             "td,th{border:1px solid #bbb;padding:2px 6px;font-size:90%;text-align:left;vertical-align:top}",
             "img{max-width:100%;display:block;margin:0.5em 0}",
             "td.pass{background:#dfd}td.miss{background:#fdd}",
             "</style></head><body>",
             "<h1>Sound report%s</h1>" % (" (short form)" if short else ""),
             "<p>Made %s in %.0f s. Every figure is measured through the offline host on the plug-in as built.</p>"
             % (time.strftime("%Y-%m-%d %H:%M"), seconds),
             "<h2>Aims</h2>", _table(rows)]
    for s in sections:
        parts.append("<h2>%s</h2><p>%s</p>" % (html.escape(s.title), s.text))
        parts += ["<img src='%s' alt='%s'>" % (p, html.escape(s.title)) for p in s.pictures]
        parts.append(_table(s.table))
    parts.append("</body></html>\n")
    path = os.path.join(out, "index.html")
    with open(path, "w") as f:
        f.write("\n".join(parts))
    return path
