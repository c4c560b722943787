// report.html: one self-contained page for a whole line. Styles, the sorting
// script and the curve chart are inline; nothing is fetched from a network.
// The per-record figures are linked, not embedded: they sit beside the page
// in the same folder, which keeps the page small for long lines (copy the
// whole folder to move the report).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "line/line.h"
#include "render/render.h"
#include "version.h"

namespace sorvane {

namespace {

std::string escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// A relative link to a file beside the page: every byte but the unreserved
// ones and '/' percent-encoded, so that spaces, '#', '?' and '%' in names work.
std::string link(const std::string &name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string formatted(const char *format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// Drawn and counted: unflagged, with numbers to draw.
bool usable(const CurvePoint &p) {
    return usablePoint(p) && std::isfinite(p.frequency) && std::isfinite(p.velocity);
}

// "1-3, 7": channel numbers from 1, runs joined.
std::string channelList(const std::vector<std::size_t> &channels) {
    std::string out;
    for (std::size_t i = 0; i < channels.size();) {
        std::size_t j = i;
        while (j + 1 < channels.size() && channels[j + 1] == channels[j] + 1) ++j;
        if (!out.empty()) out += ", ";
        out += std::to_string(channels[i]);
        if (j > i) out += (j == i + 1 ? ", " : "-") + std::to_string(channels[j]);
        i = j + 1;
    }
    return out;
}

// The trace flags grouped by flag: "dead 4; clipped 1-3".
std::string traceFlagSummary(const std::vector<TraceQc> &traces) {
    std::string out;
    for (const FlagName<TraceQc> &flag : traceFlagTable) {
        std::vector<std::size_t> channels;
        for (std::size_t t = 0; t < traces.size(); ++t)
            if (traces[t].*flag.bit) channels.push_back(t + 1);
        if (channels.empty()) continue;
        if (!out.empty()) out += "; ";
        out += std::string(flag.name) + ' ' + channelList(channels);
    }
    return out;
}

}  // namespace

std::vector<std::string> shownNames(const std::vector<std::string> &files) {
    std::string prefix;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string &file = files[i];
        const std::string folder = file.substr(0, file.rfind('/') + 1);  // "" without a '/'
        if (i == 0) {
            prefix = folder;
            continue;
        }
        std::size_t same = 0;
        while (same < prefix.size() && same < folder.size() && prefix[same] == folder[same]) ++same;
        prefix.resize(same);
        prefix.resize(prefix.rfind('/') + 1);
    }
    std::vector<std::string> names;
    for (const std::string &file : files) names.push_back(file.substr(prefix.size()));
    return names;
}

namespace {

// One line per flag of a table: its name and meaning.
template <class Flags, std::size_t count>
std::string flagList(const char *kind, const FlagName<Flags> (&table)[count]) {
    std::string html = "<dt>" + std::string(kind) + "</dt><dd><ul>";
    for (const FlagName<Flags> &flag : table)
        html += "<li><code>" + std::string(flag.name) + "</code>: " + escaped(flag.meaning) + "</li>";
    return html + "</ul></dd>\n";
}

std::string colourOf(std::size_t index, std::size_t count) {
    // Viridis from purple to green: its yellow end is too pale on white.
    const double value = count > 1 ? 0.85 * static_cast<double>(index) / static_cast<double>(count - 1)
                                   : 0.0;
    std::uint8_t r, g, b;
    paletteRgb(PaletteType::Viridis, value, r, g, b);
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", r, g, b);
    return text;
}

// Round ticks (1, 2 or 5 times a power of ten, about six of them) from the
// tick at or below low to the tick at or above high: the axis ends on ticks.
std::vector<double> ticks(double low, double high) {
    const double raw = (high - low) / 6.0;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double ratio = raw / power;
    const double step = (ratio < 1.5 ? 1.0 : ratio < 3.5 ? 2.0 : ratio < 7.5 ? 5.0 : 10.0) * power;
    const long first = static_cast<long>(std::floor(low / step + 1e-9));
    const long last = static_cast<long>(std::ceil(high / step - 1e-9));
    std::vector<double> out;
    for (long k = first; k <= last; ++k) out.push_back(static_cast<double>(k) * step);
    return out;
}

// The chart of every good record's usable curve points, velocity against
// frequency, one path per record coloured by its place along the line.
// curveOf(i) gives record i's points; it is asked twice per good record
// (once for the axes, once for the path), so that a caller may keep the
// curves on disk rather than all in memory.
template <class CurveOf>
std::string curveChart(const std::vector<RecordResult> &records, CurveOf curveOf) {
    std::vector<std::size_t> good;
    double fLow = 0, fHigh = 0, vLow = 0, vHigh = 0;
    bool any = false;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const RecordResult &r = records[i];
        if (!r.ok || r.verdict != Verdict::Good) continue;
        bool has = false;
        for (const CurvePoint &p : curveOf(i)) {
            if (!usable(p)) continue;
            fLow = any ? std::min(fLow, p.frequency) : p.frequency;
            fHigh = any ? std::max(fHigh, p.frequency) : p.frequency;
            vLow = any ? std::min(vLow, p.velocity) : p.velocity;
            vHigh = any ? std::max(vHigh, p.velocity) : p.velocity;
            any = has = true;
        }
        if (has) good.push_back(i);
    }
    if (!any) return "<p class=\"note\">No good record with usable curve points.</p>\n";
    if (fHigh - fLow < 1e-9) fLow -= 1, fHigh += 1;
    if (vHigh - vLow < 1e-9) vLow -= 10, vHigh += 10;
    const std::vector<double> fTicks = ticks(fLow, fHigh), vTicks = ticks(vLow, vHigh);
    fLow = fTicks.front(), fHigh = fTicks.back();
    vLow = vTicks.front(), vHigh = vTicks.back();

    const double width = 760, height = 420, left = 64, right = 16, top = 16, bottom = 48;
    const double plotW = width - left - right, plotH = height - top - bottom;
    auto x = [&](double f) { return left + (f - fLow) / (fHigh - fLow) * plotW; };
    auto y = [&](double v) { return top + (vHigh - v) / (vHigh - vLow) * plotH; };
    auto num = [](double v) { return formatted("%.1f", v); };

    std::string svg = "<svg id=\"curves\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(width) +
                      "\" height=\"" + num(height) + "\" viewBox=\"0 0 " + num(width) + ' ' +
                      num(height) + "\" role=\"img\" aria-label=\"Curves of the good records\">\n";
    svg += "<rect x=\"" + num(left) + "\" y=\"" + num(top) + "\" width=\"" + num(plotW) +
           "\" height=\"" + num(plotH) + "\" fill=\"#ffffff\" stroke=\"#888888\"/>\n";
    for (double t : fTicks) {
        svg += "<line x1=\"" + num(x(t)) + "\" y1=\"" + num(top) + "\" x2=\"" + num(x(t)) + "\" y2=\"" +
               num(top + plotH) + "\" stroke=\"#e4e4e4\"/>\n";
        svg += "<text x=\"" + num(x(t)) + "\" y=\"" + num(top + plotH + 16) +
               "\" text-anchor=\"middle\">" + formatGeneral(t) + "</text>\n";
    }
    for (double t : vTicks) {
        svg += "<line x1=\"" + num(left) + "\" y1=\"" + num(y(t)) + "\" x2=\"" + num(left + plotW) +
               "\" y2=\"" + num(y(t)) + "\" stroke=\"#e4e4e4\"/>\n";
        svg += "<text x=\"" + num(left - 6) + "\" y=\"" + num(y(t) + 4) + "\" text-anchor=\"end\">" +
               formatGeneral(t) + "</text>\n";
    }
    svg += "<text x=\"" + num(left + plotW / 2) + "\" y=\"" + num(height - 8) +
           "\" text-anchor=\"middle\">Frequency (Hz)</text>\n";
    svg += "<text transform=\"translate(14 " + num(top + plotH / 2) +
           ") rotate(-90)\" text-anchor=\"middle\">Phase velocity (m/s)</text>\n";

    for (std::size_t i = 0; i < good.size(); ++i) {
        const std::vector<CurvePoint> curve = curveOf(good[i]);
        std::vector<const CurvePoint *> points;
        for (const CurvePoint &p : curve)
            if (std::isfinite(p.frequency)) points.push_back(&p);
        std::stable_sort(points.begin(), points.end(), [](const CurvePoint *a, const CurvePoint *b) {
            return a->frequency < b->frequency;
        });
        // A flagged point breaks the line: gaps stay visible.
        std::string path;
        bool drawing = false;
        for (const CurvePoint *p : points) {
            if (!usable(*p)) {
                drawing = false;
                continue;
            }
            path += (drawing ? " L" : " M") + num(x(p->frequency)) + ' ' + num(y(p->velocity));
            drawing = true;
        }
        svg += "<path d=\"" + path.substr(1) + "\" fill=\"none\" stroke=\"" + colourOf(i, good.size()) +
               "\" stroke-width=\"2\"><title>" + escaped(records[good[i]].file) + "</title></path>\n";
    }
    svg += "</svg>\n";

    // Up to a dozen records get a named swatch each; a longer line gets the
    // colour ramp between its first and last record.
    std::string legend = "<div class=\"legend\">";
    if (good.size() <= 12) {
        for (std::size_t i = 0; i < good.size(); ++i)
            legend += "<span><i style=\"background:" + colourOf(i, good.size()) + "\"></i>" +
                      escaped(records[good[i]].file) + "</span>";
    } else {
        legend += "<span>" + escaped(records[good.front()].file) +
                  "</span><span class=\"ramp\" style=\"background:" + "linear-gradient(to right";
        for (int k = 0; k <= 8; ++k) legend += ',' + colourOf(static_cast<std::size_t>(k), 9);
        legend += ")\"></span><span>" + escaped(records[good.back()].file) + "</span>";
    }
    return svg + legend + "</div>\n";
}

const char *style = R"(<style>
body { font: 14px/1.45 sans-serif; margin: 16px 24px; color: #1a1a1a; background: #ffffff; }
h1 { font-size: 22px; margin: 0 0 4px; }
h2 { font-size: 17px; margin: 20px 0 8px; }
table { border-collapse: collapse; }
th, td { border: 1px solid #c4c4c4; padding: 4px 8px; text-align: left; vertical-align: middle; }
th { background: #ececec; cursor: pointer; user-select: none; }
th[aria-sort="ascending"]::after { content: " \25B2"; }
th[aria-sort="descending"]::after { content: " \25BC"; }
td.verdict { font-weight: bold; text-align: center; min-width: 4em; }
td.good { background: #1e7b34; color: #ffffff; }
td.check { background: #f2c200; color: #000000; }
td.bad { background: #c0282d; color: #ffffff; }
td.flags, td.reason { max-width: 24em; }
.warnings { color: #a01c20; }
td.number { text-align: right; }
img.thumb { width: 200px; height: auto; display: block; border: 1px solid #c4c4c4; }
.note { color: #555555; }
.legend { display: flex; flex-wrap: wrap; gap: 4px 16px; max-width: 760px; margin: 4px 0 0 64px; }
.legend i { display: inline-block; width: 18px; height: 4px; margin: 0 6px 3px 0; vertical-align: middle; }
.legend .ramp { display: inline-block; width: 240px; height: 10px; margin-top: 5px; }
svg text { font: 12px sans-serif; fill: #1a1a1a; }
</style>
)";

// Click a heading to sort by it; a second click reverses. Cells sort by
// their data-key when they have one (the verdict's severity, numbers).
const char *script = R"(<script>
"use strict";
(function () {
  var table = document.getElementById("records");
  var heads = table.tHead.rows[0].cells;
  function key(row, column) {
    var cell = row.cells[column];
    var k = cell.getAttribute("data-key");
    return k === null ? cell.textContent : k;
  }
  function sortBy(column) {
    var head = heads[column];
    var ascending = head.getAttribute("aria-sort") !== "ascending";
    var numeric = head.getAttribute("data-type") === "number";
    var body = table.tBodies[0];
    var rows = Array.prototype.slice.call(body.rows);
    rows.sort(function (a, b) {
      var x = key(a, column), y = key(b, column), order;
      if (numeric) {
        x = x === "" ? -Infinity : Number(x);
        y = y === "" ? -Infinity : Number(y);
        order = x < y ? -1 : x > y ? 1 : 0;
      } else {
        order = x.localeCompare(y);
      }
      return ascending ? order : -order;
    });
    rows.forEach(function (row) { body.appendChild(row); });
    for (var i = 0; i < heads.length; ++i) heads[i].removeAttribute("aria-sort");
    head.setAttribute("aria-sort", ascending ? "ascending" : "descending");
  }
  for (var i = 0; i < heads.length; ++i)
    heads[i].addEventListener("click", sortBy.bind(null, i));
  document.body.setAttribute("data-ready", "yes");
})();
</script>
)";

}  // namespace

std::string reportRow(const RecordResult &r, std::size_t index) {
    const Verdict verdict = r.ok ? r.verdict : Verdict::Bad;
    const std::string name = verdictName(verdict);
    std::string html = "<tr>";
    html += "<td class=\"number\">" + std::to_string(index + 1) + "</td>";
    html += "<td>" + escaped(r.file) + "</td>";
    html += "<td class=\"verdict " + name + "\" data-key=\"" +
            std::to_string(static_cast<int>(verdict)) + "\">" + name + "</td>";
    html += "<td class=\"number\">" + (r.traces > 0 ? std::to_string(r.traces) : "") + "</td>";
    if (!r.ok) {
        // No colspan: every row keeps one cell per column for the sorting.
        html += "<td class=\"flags\">error: " + escaped(r.message) +
                "</td><td></td><td></td><td></td><td></td>";
    } else {
        const CurveBand band = usableBand(r.curve);
        std::string shot;
        for (const FlagName<ShotQc> &flag : shotFlagTable)
            if (r.shotQc.*flag.bit) shot += std::string(shot.empty() ? "" : ", ") + flag.name;
        html += "<td class=\"flags\">" + escaped(traceFlagSummary(r.traceQc)) + "</td>";
        html += "<td class=\"flags\">" + shot + "</td>";
        html += "<td class=\"number\">" + std::to_string(band.points) + "</td>";
        html += "<td data-key=\"" + (band.points ? formatShortestFinite(band.fmin) : std::string()) +
                "\">" +
                (band.points ? formatted("%.4g", band.fmin) + " - " + formatted("%.4g", band.fmax)
                             : std::string()) +
                "</td>";
        html += "<td class=\"reason\">" + escaped(r.reason) + "</td>";
    }
    html += "<td>";
    if (!r.figureFile.empty()) {
        const std::string href = link(r.figureFile);
        html += "<a href=\"" + href + "\"><img class=\"thumb\" src=\"" + href + "\" alt=\"Figure of " +
                escaped(r.file) + "\"></a>";
    }
    std::string links;
    if (!r.figureFile.empty()) links += "<a href=\"" + link(r.figureFile) + "\">figure</a>";
    if (!r.curveFile.empty())
        links += std::string(links.empty() ? "" : " &middot; ") + "<a href=\"" + link(r.curveFile) +
                 "\">curve</a>";
    html += links + "</td></tr>\n";
    return html;
}

namespace {

// One row per spread that has a composite, from its first record: the
// composite's files sit beside that record's figure.
std::string compositeTable(const std::vector<RecordResult> &records) {
    std::string rows;
    std::vector<std::string> seen;
    for (const RecordResult &r : records) {
        if (r.spread.empty() || std::find(seen.begin(), seen.end(), r.spread) != seen.end()) continue;
        seen.push_back(r.spread);
        std::size_t shots = 0;
        for (const RecordResult &other : records) shots += other.spread == r.spread;
        const std::size_t slash = r.figureFile.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : r.figureFile.substr(0, slash + 1);
        std::string cell;
        if (!r.figureFile.empty()) {
            const std::string figure = link(folder + r.spread + ".composite.png");
            const std::string table = link(folder + r.spread + ".composite.csv");
            cell = "<a href=\"" + figure + "\"><img class=\"thumb\" src=\"" + figure +
                   "\" alt=\"Composite of " + escaped(r.spread) + "\"></a><br><a href=\"" + figure +
                   "\">figure</a> &middot; <a href=\"" + table + "\">curve</a>";
        }
        rows += "<tr><td>" + escaped(r.spread) + "</td><td class=\"number\">" + std::to_string(shots) +
                "</td><td class=\"number\">" + std::to_string(r.compositePoints) + "</td><td>" + cell +
                "</td></tr>\n";
    }
    if (rows.empty()) return "";
    return "<h2>Composite curves of the spreads</h2>\n<table "
           "id=\"composites\">\n<thead><tr><th>Spread</th>"
           "<th>Shots</th><th>Points</th><th>Figure</th></tr></thead>\n<tbody>\n" +
           rows + "</tbody>\n</table>\n";
}

}  // namespace

std::string reportTop(const std::vector<RecordResult> &records, const std::string &title,
                      const LineRun &run, const std::string &chart) {
    std::size_t count[3] = {0, 0, 0};
    for (const RecordResult &r : records) ++count[static_cast<int>(r.ok ? r.verdict : Verdict::Bad)];
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    // Inline style and script only; images from beside the page.
    html +=
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src 'self' "
        "file: data:; style-src 'unsafe-inline'; script-src 'unsafe-inline'\">\n";
    html += "<title>" + escaped(title) + "</title>\n" + style + "</head>\n<body>\n";
    html += "<h1>" + escaped(title) + "</h1>\n";
    html += "<p>" + std::to_string(records.size()) + " records: " + std::to_string(count[0]) +
            " good, " + std::to_string(count[1]) + " check, " + std::to_string(count[2]) + " bad. " +
            escaped(programVersion) + ".</p>\n";
    auto known = [](const std::string &value) { return value.empty() ? std::string("unknown") : value; };
    html += "<p class=\"run\">Run " + escaped(known(run.date)) + " by " + escaped(known(run.program)) +
            "; limits " + escaped(known(run.limits)) + "; geometry " + escaped(known(run.geometry)) +
            ".</p>\n";
    if (!run.warnings.empty()) {
        html += "<ul class=\"warnings\">\n";
        for (const std::string &warning : run.warnings)
            html += "<li>Warning: " + escaped(warning) + "</li>\n";
        html += "</ul>\n";
    }
    html += "<h2>Curves of the good records</h2>\n" + chart;
    html +=
        "<h2>Records</h2>\n<table id=\"records\">\n<thead><tr><th data-type=\"number\">#</th>"
        "<th>File</th><th data-type=\"number\">Verdict</th><th data-type=\"number\">Traces</th>"
        "<th>Trace flags</th><th>Shot flags</th><th data-type=\"number\">Curve points</th>"
        "<th data-type=\"number\">Curve band (Hz)</th><th>Why</th><th>Figure</th></tr></thead>\n"
        "<tbody>\n";
    return html;
}

std::string reportBottom(const std::vector<RecordResult> &records) {
    std::string html = "</tbody>\n</table>\n" + compositeTable(records);
    html += "<h2>Flags</h2>\n<dl class=\"flags\">\n" +
            flagList("Trace flags (channel numbers from 1)", traceFlagTable) +
            flagList("Shot flags", shotFlagTable) +
            flagList("Curve point flags (in curves.csv and the curve files)", curveFlagTable) +
            "</dl>\n";
    html +=
        "<p class=\"note\">Verdicts: bad for few_traces, weak_curve, or a quarter of the traces dead or "
        "reversed; check for any other flag; good for none. An error row is bad.</p>\n";
    return html + script + "</body>\n</html>\n";
}

std::string reportChart(const std::vector<RecordResult> &records, const CurveStore &store) {
    return curveChart(records, [&](std::size_t i) { return storedCurve(store, i); });
}

std::string reportHtml(const std::vector<RecordResult> &given, const std::string &title,
                       const LineRun &run) {
    std::vector<RecordResult> records = given;
    std::vector<std::string> files;
    for (const RecordResult &r : given) files.push_back(r.file);
    const std::vector<std::string> names = shownNames(files);
    for (std::size_t i = 0; i < records.size(); ++i) records[i].file = names[i];
    std::string html = reportTop(records, title, run,
                                 curveChart(records, [&](std::size_t i) { return records[i].curve; }));
    for (std::size_t i = 0; i < records.size(); ++i) html += reportRow(records[i], i);
    return html + reportBottom(records);
}

}  // namespace sorvane
