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

// Works for element text and for quoted attribute values alike, since both quote characters are
// replaced too. Each input character is handled once, so "a<b" becomes "a&lt;b". Escaping the
// result again would turn that into "a&amp;lt;b", so callers escape once, at the moment text goes
// into the page.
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
    // The unsigned type matters twice: isalnum is undefined for negative values other than EOF,
    // and a negative c would give an index outside hex.
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            // One byte becomes three characters, the high four bits first: a space (0x20) gives
            // "%20". A UTF-8 letter of two bytes gives two such groups. Quotes, '<' and '&' are
            // encoded as well, so the result goes straight into an href without escaped().
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The format must hold exactly one conversion for a double, as nothing checks it against the
// value. A result longer than 63 characters is cut off by snprintf, not written past the buffer.
std::string formatted(const char *format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// Drawn and counted: unflagged, with numbers to draw.
bool usable(const CurvePoint &p) {
    // The finite tests keep NaN and infinity out of the axis limits, where one such value would
    // spoil the scale for the whole chart.
    return usablePoint(p) && std::isfinite(p.frequency) && std::isfinite(p.velocity);
}

// "1-3, 7": channel numbers from 1, runs joined.
std::string channelList(const std::vector<std::size_t> &channels) {
    std::string out;
    // The channels must be ascending, because a run grows only while the next number is exactly
    // one more. For 1, 2, 3, 7 the first pass stops with j = 2 and writes "1-3", and the second
    // starts at i = 3 and writes ", 7".
    for (std::size_t i = 0; i < channels.size();) {
        std::size_t j = i;
        while (j + 1 < channels.size() && channels[j + 1] == channels[j] + 1) ++j;
        if (!out.empty()) out += ", ";
        out += std::to_string(channels[i]);
        // A run of two is written "4, 5" and not "4-5"; the dash starts at three channels. A
        // single channel has j == i and gets no second number.
        if (j > i) out += (j == i + 1 ? ", " : "-") + std::to_string(channels[j]);
        i = j + 1;
    }
    return out;
}

// The trace flags grouped by flag: "dead 4; clipped 1-3".
std::string traceFlagSummary(const std::vector<TraceQc> &traces) {
    std::string out;
    // The table sets the order of the groups and traces set only the channels within each, so the
    // same flags read in the same order in every row. Flags that no trace carries are left out.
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

// Shortens the names by the folder that all files share, keeping count and order, so callers can
// match names to records by index. For "a/l1/x" and "a/l2/y" the shared text "a/l" is cut back to
// "a/", giving "l1/x" and "l2/y". A single file keeps only its own name.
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
        // Cuts back to the last whole folder, so that "l1" and "l2" do not lose their common "l".
        // With no '/' left, rfind returns npos, and npos + 1 wraps to 0, which empties the prefix.
        prefix.resize(prefix.rfind('/') + 1);
    }
    std::vector<std::string> names;
    // The prefix only ever shrinks to what the next file shares with it, so it begins every file
    // and substr cannot start beyond the end of a name.
    for (const std::string &file : files) names.push_back(file.substr(prefix.size()));
    return names;
}

namespace {

// One line per flag of a table: its name and meaning.
template <class Flags, std::size_t count>
std::string flagList(const char *kind, const FlagName<Flags> (&table)[count]) {
    // Gives one dt and dd pair, which is valid only inside the dl that reportBottom opens around
    // its calls. The array is taken by reference, so its length is deduced and a flag added to a
    // table shows up in the page by itself.
    std::string html = "<dt>" + std::string(kind) + "</dt><dd><ul>";
    for (const FlagName<Flags> &flag : table)
        html += "<li><code>" + std::string(flag.name) + "</code>: " + escaped(flag.meaning) + "</li>";
    return html + "</ul></dd>\n";
}

// Spreads count colours evenly over the part of the palette in use: three records get 0, 0.425 and
// 0.85. The test on count avoids dividing zero by zero for a single record.
std::string colourOf(std::size_t index, std::size_t count) {
    // Viridis from purple to green: its yellow end is too pale on white.
    const double value = count > 1 ? 0.85 * static_cast<double>(index) / static_cast<double>(count - 1)
                                   : 0.0;
    std::uint8_t r, g, b;
    paletteRgb(PaletteType::Viridis, value, r, g, b);
    // Exactly enough for '#', six hex digits and the closing zero.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", r, g, b);
    return text;
}

// Round ticks (1, 2 or 5 times a power of ten, about six of them) from the
// tick at or below low to the tick at or above high: the axis ends on ticks.
std::vector<double> ticks(double low, double high) {
    // Needs high above low: equal limits would give log10(0) and no usable step, which is why
    // curveChart widens them first. For 12 to 48, raw is 6, power 1 and ratio 6, so the step is 5;
    // first is 2 and last is 10, giving ticks 10, 15 and so on to 50.
    const double raw = (high - low) / 6.0;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double ratio = raw / power;
    const double step = (ratio < 1.5 ? 1.0 : ratio < 3.5 ? 2.0 : ratio < 7.5 ? 5.0 : 10.0) * power;
    // The small tolerance absorbs rounding in the division. A limit that lies on a tick but comes
    // out as 2.9999999999 is still taken as 3, so no extra tick appears before it; the next line
    // does the same at the upper end.
    const long first = static_cast<long>(std::floor(low / step + 1e-9));
    const long last = static_cast<long>(std::ceil(high / step - 1e-9));
    std::vector<double> out;
    // Each tick is computed from its whole number k, as adding the step repeatedly would let
    // rounding errors build up along the axis.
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
    // Holds indices into records, not the records. Below, i counts places in this list, which sets
    // the colours, while good[i] is the index needed to fetch a curve or a file name.
    std::vector<std::size_t> good;
    double fLow = 0, fHigh = 0, vLow = 0, vHigh = 0;
    bool any = false;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const RecordResult &r = records[i];
        // A failed record is left out whatever its verdict field holds, just as reportRow and
        // reportTop ignore that field when ok is false.
        if (!r.ok || r.verdict != Verdict::Good) continue;
        bool has = false;
        for (const CurvePoint &p : curveOf(i)) {
            if (!usable(p)) continue;
            // Until any is set, the limits hold only their placeholder zeros, so the first usable
            // point replaces them instead of being compared. Otherwise every axis would reach down
            // to 0.
            fLow = any ? std::min(fLow, p.frequency) : p.frequency;
            fHigh = any ? std::max(fHigh, p.frequency) : p.frequency;
            vLow = any ? std::min(vLow, p.velocity) : p.velocity;
            vHigh = any ? std::max(vHigh, p.velocity) : p.velocity;
            any = has = true;
        }
        // A good record without a usable point gets no path, no colour and no place in the legend.
        if (has) good.push_back(i);
    }
    if (!any) return "<p class=\"note\">No good record with usable curve points.</p>\n";
    // A single frequency has no extent to scale by: 20 Hz alone becomes 19 to 21. The next line
    // does the same for velocity with a margin of 10 m/s. Without this, ticks() and the divisions
    // in x and y would work on a zero range.
    if (fHigh - fLow < 1e-9) fLow -= 1, fHigh += 1;
    if (vHigh - vLow < 1e-9) vLow -= 10, vHigh += 10;
    const std::vector<double> fTicks = ticks(fLow, fHigh), vTicks = ticks(vLow, vHigh);
    // The limits move out to the outermost ticks before x and y are used, so grid lines fall on
    // the frame and every point lies inside it.
    fLow = fTicks.front(), fHigh = fTicks.back();
    vLow = vTicks.front(), vHigh = vTicks.back();

    const double width = 760, height = 420, left = 64, right = 16, top = 16, bottom = 48;
    const double plotW = width - left - right, plotH = height - top - bottom;
    // The lambdas read the limits by reference and so use the widened ones. Frequencies map to 64
    // at fLow and 744 at fHigh. Velocities are turned over, since SVG's y grows downwards: vHigh
    // lands at 16 and vLow at 372.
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
        // Kept in a named variable because points stores addresses into it; the vector must live
        // until the path is written.
        const std::vector<CurvePoint> curve = curveOf(good[i]);
        std::vector<const CurvePoint *> points;
        // Only points without a finite frequency are dropped here, since a NaN would break the
        // ordering that the sort relies on. Flagged points stay in, because the loop below needs
        // them in their place to open the gaps.
        for (const CurvePoint &p : curve)
            if (std::isfinite(p.frequency)) points.push_back(&p);
        std::stable_sort(points.begin(), points.end(), [](const CurvePoint *a, const CurvePoint *b) {
            return a->frequency < b->frequency;
        });
        // A flagged point breaks the line: gaps stay visible.
        std::string path;
        // False means the next usable point starts a new piece with M, true means it is joined
        // with L. Usable, usable, flagged, usable gives " M.. L.. M..": the last point is not
        // joined across the flagged one.
        bool drawing = false;
        for (const CurvePoint *p : points) {
            if (!usable(*p)) {
                drawing = false;
                continue;
            }
            path += (drawing ? " L" : " M") + num(x(p->frequency)) + ' ' + num(y(p->velocity));
            drawing = true;
        }
        // substr(1) drops the leading space that each command brings. The path cannot be empty
        // here as long as curveOf returns the same points as on the first pass, because good holds
        // only records that had a usable point.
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
        // Nine stops from the same colourOf that colours the paths, so the ramp runs over the same
        // part of the palette, from the first record's colour to the last one's.
        for (int k = 0; k <= 8; ++k) legend += ',' + colourOf(static_cast<std::size_t>(k), 9);
        legend += ")\"></span><span>" + escaped(records[good.back()].file) + "</span>";
    }
    return svg + legend + "</div>\n";
}

// A raw literal, so the backslashes of the arrow codes reach the browser unchanged. The good,
// check and bad cell rules take effect through the verdict name that reportRow writes as a class,
// and the aria-sort rules through the attribute set by the script.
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

// Builds one row of the records table. It must give ten cells, in the order of the headings in
// reportTop, on the error path too: the script picks cells by column number. The file name is
// printed as it stands in the record, so a caller that wants short names sets them first.
std::string reportRow(const RecordResult &r, std::size_t index) {
    const Verdict verdict = r.ok ? r.verdict : Verdict::Bad;
    const std::string name = verdictName(verdict);
    std::string html = "<tr>";
    html += "<td class=\"number\">" + std::to_string(index + 1) + "</td>";
    html += "<td>" + escaped(r.file) + "</td>";
    // The key makes the verdict column sort by the enum's number and not by the alphabet. The same
    // name serves as cell text and as CSS class.
    html += "<td class=\"verdict " + name + "\" data-key=\"" +
            std::to_string(static_cast<int>(verdict)) + "\">" + name + "</td>";
    // An unknown count is left blank, not shown as 0. The script treats a blank in a numeric
    // column as minus infinity, so such rows come first in ascending order.
    html += "<td class=\"number\">" + (r.traces > 0 ? std::to_string(r.traces) : "") + "</td>";
    if (!r.ok) {
        // No colspan: every row keeps one cell per column for the sorting.
        html += "<td class=\"flags\">error: " + escaped(r.message) +
                "</td><td></td><td></td><td></td><td></td>";
    } else {
        // Read only on this branch; a failed record shows its message in place of everything
        // derived from its curve.
        const CurveBand band = usableBand(r.curve);
        std::string shot;
        for (const FlagName<ShotQc> &flag : shotFlagTable)
            if (r.shotQc.*flag.bit) shot += std::string(shot.empty() ? "" : ", ") + flag.name;
        html += "<td class=\"flags\">" + escaped(traceFlagSummary(r.traceQc)) + "</td>";
        html += "<td class=\"flags\">" + shot + "</td>";
        html += "<td class=\"number\">" + std::to_string(band.points) + "</td>";
        // The cell shows a range such as "5 - 40", which is no number, so the sort uses the lower
        // frequency as its key, written without the rounding to four digits. Without points, text
        // and key are both empty.
        html += "<td data-key=\"" + (band.points ? formatShortestFinite(band.fmin) : std::string()) +
                "\">" +
                (band.points ? formatted("%.4g", band.fmin) + " - " + formatted("%.4g", band.fmax)
                             : std::string()) +
                "</td>";
        html += "<td class=\"reason\">" + escaped(r.reason) + "</td>";
    }
    html += "<td>";
    // Both the thumbnail and the text link depend on the stored name being set; an empty name
    // means there is nothing to link. The cell itself is written either way, to keep the column
    // count.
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
        // Records without a spread are skipped, and a spread seen before is not listed again, so
        // rows follow the order in which spreads first appear.
        if (r.spread.empty() || std::find(seen.begin(), seen.end(), r.spread) != seen.end()) continue;
        seen.push_back(r.spread);
        std::size_t shots = 0;
        // The comparison adds 1 or 0, so this counts all records of the spread, including those
        // that failed.
        for (const RecordResult &other : records) shots += other.spread == r.spread;
        // The folder is taken from the figure's link with its slash: "../a/x.dispersion.png" gives
        // "../a/", and a bare name gives an empty folder. In a merged report this leads the
        // composite links back to the run's own folder.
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
    // Returning nothing drops the heading as well, so a line without spreads has no empty section.
    if (rows.empty()) return "";
    return "<h2>Composite curves of the spreads</h2>\n<table "
           "id=\"composites\">\n<thead><tr><th>Spread</th>"
           "<th>Shots</th><th>Points</th><th>Figure</th></tr></thead>\n<tbody>\n" +
           rows + "</tbody>\n</table>\n";
}

// --- the Vs section of a line run with --invert

std::string svgNumber(double value) {
    // Two decimals for coordinates, finer than the curve chart's one.
    return formatted("%.2f", value);
}

// Takes a share from 0 to 1 and clamps what rounding may push beyond. It uses the whole palette,
// unlike colourOf, because these colours fill areas and are not thin lines on white.
std::string hexColour(double share) {
    std::uint8_t r = 0, g = 0, b = 0;
    paletteRgb(PaletteType::Viridis, std::clamp(share, 0.0, 1.0), r, g, b);
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", r, g, b);
    return buffer;
}

// The inversions that gave a result, by position along the line; where the
// positions are unknown or all alike, in run order one unit apart.
struct Placed {
    // Points into the caller's vector, which must stay alive and unchanged while the placed list
    // is in use.
    const LineInversion *inversion;
    // Position in metres, or the place in run order counted from 1; the byPosition result of
    // placedInversions tells which.
    double x;
};

// Drops failed and empty inversions, then picks one kind of x for all the rest. Positions 30, 10,
// 20 come back sorted as 10, 20, 30. With 10, 10, 20 the repeat makes byPosition false, and the
// three get 1, 2, 3 in run order.
std::vector<Placed> placedInversions(const std::vector<LineInversion> &inversions, bool &byPosition) {
    std::vector<Placed> placed;
    for (const LineInversion &inversion : inversions)
        if (inversion.error.empty() && !inversion.profile.depth_m.empty())
            placed.push_back({&inversion, inversion.position_m});
    byPosition = !placed.empty();
    // One unknown position is enough to give up positions for the whole line. This has to be
    // settled before the sort, whose comparison does not order NaN.
    for (const Placed &p : placed) byPosition = byPosition && std::isfinite(p.x);
    // Sorting a copy keeps placed in run order for the fallback below.
    std::vector<Placed> sorted = placed;
    if (byPosition) {
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const Placed &a, const Placed &b) { return a.x < b.x; });
        // Strictly rising positions give each column a width above zero, which inversionSection
        // needs for its horizontal scale.
        for (std::size_t i = 1; i < sorted.size(); ++i)
            byPosition = byPosition && sorted[i].x > sorted[i - 1].x;
    }
    if (byPosition) return sorted;
    for (std::size_t i = 0; i < placed.size(); ++i) placed[i].x = static_cast<double>(i + 1);
    return placed;
}

// Draws the section and the Vs30 chart over the same horizontal scale, then the table, all from
// one placed list so that their order agrees. Inversions with an error are gathered separately and
// listed at the end, or right after the note when nothing could be placed.
std::string inversionSection(const std::vector<LineInversion> &inversions) {
    std::string html = "<h2>Shear-wave velocity along the line</h2>\n";
    bool byPosition = false;
    const std::vector<Placed> placed = placedInversions(inversions, byPosition);
    std::string failures;
    for (const LineInversion &inversion : inversions)
        if (!inversion.error.empty())
            failures += "<li>" + escaped(inversion.name) + ": " + escaped(inversion.error) + "</li>\n";
    if (placed.empty()) {
        html += "<p class=\"note\">No spread could be inverted.</p>\n";
        if (!failures.empty()) html += "<ul class=\"warnings\">\n" + failures + "</ul>\n";
        return html;
    }
    // Each column reaches halfway to its neighbours; a lone one is a unit wide.
    std::vector<double> left(placed.size()), right(placed.size());
    // At the ends, where one neighbour is missing, the column reaches as far out as it does
    // inwards. For x = 0, 10, 30 the columns are -5 to 5, 5 to 20 and 20 to 40: they touch without
    // overlap. A lone one at 7 covers 6.5 to 7.5.
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const double before = i > 0 ? 0.5 * (placed[i].x - placed[i - 1].x) : 0.0;
        const double after = i + 1 < placed.size() ? 0.5 * (placed[i + 1].x - placed[i].x) : 0.0;
        const double half = placed.size() == 1 ? 0.5 : 0.0;
        left[i] = placed[i].x - (i > 0 ? before : (after > 0 ? after : half));
        right[i] = placed[i].x + (i + 1 < placed.size() ? after : (before > 0 ? before : half));
    }
    // The colour limits start at opposite infinities so that the first value replaces both.
    // Calling back() below is allowed because placedInversions keeps only profiles with depths.
    double depthMax = 0.0, vsLow = INFINITY, vsHigh = -INFINITY;
    for (const Placed &p : placed) {
        const VsProfile &profile = p.inversion->profile;
        depthMax = std::max(depthMax, profile.depth_m.back());
        for (double v : profile.p50) {
            vsLow = std::min(vsLow, v);
            vsHigh = std::max(vsHigh, v);
        }
    }
    // If all medians are equal, say 300, the scale becomes 300 to 301, so the colour share is 0
    // and not zero divided by zero. The next line guards the depth scale in the same way.
    if (!(vsHigh > vsLow)) vsHigh = vsLow + 1.0;
    if (!(depthMax > 0.0)) depthMax = 1.0;
    const double width = 900, height = 340, plotLeft = 60, plotTop = 20, plotRight = 800,
                 plotBottom = 300;
    const double xLow = left.front(), xHigh = right.back();
    auto sx = [&](double x) { return plotLeft + (x - xLow) / (xHigh - xLow) * (plotRight - plotLeft); };
    auto sy = [&](double d) { return plotTop + d / depthMax * (plotBottom - plotTop); };
    std::string svg = "<svg class=\"section\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      svgNumber(width) + "\" height=\"" + svgNumber(height) + "\" viewBox=\"0 0 " +
                      svgNumber(width) + " " + svgNumber(height) +
                      "\" font-family=\"sans-serif\" font-size=\"11\" shape-rendering=\"crispEdges\">\n";
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const LineInversion &inv = *placed[i].inversion;
        const VsProfile &profile = inv.profile;
        for (std::size_t k = 0; k < profile.depth_m.size(); ++k) {
            const double top = profile.depth_m[k];
            // Each depth is the top of a cell that ends at the next depth; the last cell runs down
            // to the deepest depth of the whole line. With depths 0, 5, 12 and depthMax 20 the
            // cells are 0-5, 5-12 and 12-20. In the deepest profile the last cell has no height
            // and is skipped.
            const double bottom = k + 1 < profile.depth_m.size() ? profile.depth_m[k + 1] : depthMax;
            if (!(bottom > top)) continue;
            svg += "<rect x=\"" + svgNumber(sx(left[i])) + "\" y=\"" + svgNumber(sy(top)) +
                   "\" width=\"" + svgNumber(sx(right[i]) - sx(left[i])) + "\" height=\"" +
                   svgNumber(sy(bottom) - sy(top)) + "\" fill=\"" +
                   hexColour((profile.p50[k] - vsLow) / (vsHigh - vsLow)) + "\"/>\n";
        }
        // Limited to the plot, so a depth beyond the deepest profile puts the dashed line on the
        // lower edge and fades nothing. A depth of zero or NaN fails both tests and leaves the
        // column unmarked.
        const double d = std::min(inv.investigationDepth_m, depthMax);
        if (d > 0.0 && d < depthMax)
            svg += "<rect x=\"" + svgNumber(sx(left[i])) + "\" y=\"" + svgNumber(sy(d)) + "\" width=\"" +
                   svgNumber(sx(right[i]) - sx(left[i])) + "\" height=\"" +
                   svgNumber(sy(depthMax) - sy(d)) + "\" fill=\"#ffffff\" fill-opacity=\"0.55\"/>\n";
        if (d > 0.0)
            svg += "<line x1=\"" + svgNumber(sx(left[i])) + "\" x2=\"" + svgNumber(sx(right[i])) +
                   "\" y1=\"" + svgNumber(sy(d)) + "\" y2=\"" + svgNumber(sy(d)) +
                   "\" stroke=\"#000\" stroke-dasharray=\"4 3\"/>\n";
        if (i == 0 || sx(placed[i].x) - sx(placed[i - 1].x) >= 40.0 || i + 1 == placed.size())
            svg += "<text x=\"" + svgNumber(sx(placed[i].x)) + "\" y=\"" + svgNumber(plotBottom + 14) +
                   "\" text-anchor=\"middle\">" + escaped(formatted("%.4g", placed[i].x)) + "</text>\n";
    }
    svg += "<rect x=\"" + svgNumber(plotLeft) + "\" y=\"" + svgNumber(plotTop) + "\" width=\"" +
           svgNumber(plotRight - plotLeft) + "\" height=\"" + svgNumber(plotBottom - plotTop) +
           "\" fill=\"none\" stroke=\"#000\"/>\n";
    for (int t = 0; t <= 4; ++t) {
        const double d = depthMax * t / 4.0;
        svg += "<text x=\"" + svgNumber(plotLeft - 5) + "\" y=\"" + svgNumber(sy(d) + 4) +
               "\" text-anchor=\"end\">" + formatted("%.3g", d) + "</text>\n";
    }
    svg += "<text x=\"" + svgNumber((plotLeft + plotRight) / 2) + "\" y=\"" +
           svgNumber(plotBottom + 32) + "\" text-anchor=\"middle\">" +
           (byPosition ? "Spread midpoint x (m)" : "Spread (in run order)") + "</text>\n";
    svg += "<text transform=\"translate(18 " + svgNumber((plotTop + plotBottom) / 2) +
           ") rotate(-90)\" text-anchor=\"middle\">Depth (m)</text>\n";
    // The colour scale.
    for (int k = 0; k < 50; ++k) {
        // Strips are stacked from the bottom up, each 5.6 high: k = 0 starts at y = 294.4. The
        // extra 0.5 in the height makes neighbours overlap slightly, which hides seams between
        // them.
        const double y0 = plotBottom - (plotBottom - plotTop) * (k + 1) / 50.0;
        svg += "<rect x=\"820\" y=\"" + svgNumber(y0) + "\" width=\"18\" height=\"" +
               svgNumber((plotBottom - plotTop) / 50.0 + 0.5) + "\" fill=\"" +
               hexColour((k + 0.5) / 50.0) + "\"/>\n";
    }
    svg += "<rect x=\"820\" y=\"" + svgNumber(plotTop) + "\" width=\"18\" height=\"" +
           svgNumber(plotBottom - plotTop) + "\" fill=\"none\" stroke=\"#000\"/>\n";
    for (int t = 0; t <= 4; ++t) {
        // The labels divide the same range that colours the cells, so each quarter of the bar
        // stands beside its velocity.
        const double v = vsLow + (vsHigh - vsLow) * t / 4.0;
        svg += "<text x=\"842\" y=\"" + svgNumber(plotBottom - (plotBottom - plotTop) * t / 4.0 + 4) +
               "\">" + formatted("%.0f", v) + "</text>\n";
    }
    svg += "<text x=\"829\" y=\"" + svgNumber(plotTop - 6) +
           "\" text-anchor=\"middle\">Vs (m/s)</text>\n";
    svg += "</svg>\n";
    html +=
        "<p class=\"note\">Median Vs of each inversion against depth, the columns at the "
        "spreads' midpoints; below the dashed depth of investigation (half the longest "
        "wavelength) the cells are faded: the data do not constrain them.</p>\n" +
        svg;

    // Vs30 with its 5-95 % interval against position.
    double vLow = INFINITY, vHigh = -INFINITY;
    for (const Placed &p : placed) {
        vLow = std::min(vLow, p.inversion->vs30P05);
        vHigh = std::max(vHigh, p.inversion->vs30P95);
    }
    // Intervals from 280 to 320 give the larger of 4 and 16, so the axis runs from 264 to 336. The
    // second term keeps some height when all the values are the same; the next line stops the
    // padding from going below zero.
    const double pad = std::max(0.1 * (vHigh - vLow), 0.05 * vHigh);
    vLow = std::max(0.0, vLow - pad);
    vHigh += pad;
    auto vy = [&](double v) {
        return plotBottom - (v - vLow) / (vHigh - vLow) * (plotBottom - plotTop);
    };
    std::string chart =
        "<svg class=\"section\" xmlns=\"http://www.w3.org/2000/svg\" width=\"900\" "
        "height=\"340\" viewBox=\"0 0 900 340\" font-family=\"sans-serif\" "
        "font-size=\"11\">\n";
    chart += "<rect x=\"" + svgNumber(plotLeft) + "\" y=\"" + svgNumber(plotTop) + "\" width=\"" +
             svgNumber(plotRight - plotLeft) + "\" height=\"" + svgNumber(plotBottom - plotTop) +
             "\" fill=\"none\" stroke=\"#000\"/>\n";
    for (int t = 0; t <= 4; ++t) {
        const double v = vLow + (vHigh - vLow) * t / 4.0;
        chart += "<text x=\"" + svgNumber(plotLeft - 5) + "\" y=\"" + svgNumber(vy(v) + 4) +
                 "\" text-anchor=\"end\">" + formatted("%.0f", v) + "</text>\n";
    }
    // Minus infinity lets the first label through whatever its x.
    double lastLabel = -INFINITY;
    for (const Placed &p : placed) {
        const LineInversion &inv = *p.inversion;
        // Uses the section's own scale, so each point stands under the middle position of its
        // column above.
        const double x = sx(p.x);
        chart += "<line x1=\"" + svgNumber(x) + "\" x2=\"" + svgNumber(x) + "\" y1=\"" +
                 svgNumber(vy(inv.vs30P05)) + "\" y2=\"" + svgNumber(vy(inv.vs30P95)) +
                 "\" stroke=\"#333\" stroke-width=\"1.5\"/>\n";
        chart += "<circle cx=\"" + svgNumber(x) + "\" cy=\"" + svgNumber(vy(inv.vs30Median)) +
                 "\" r=\"4\" fill=\"" + (inv.vs30Extrapolated ? "#ffffff" : "#c01818") +
                 "\" stroke=\"#c01818\" stroke-width=\"1.5\"><title>" + escaped(inv.name) + ": " +
                 formatted("%.0f", inv.vs30Median) + " m/s, class " + escaped(inv.siteClass) +
                 "</title></circle>\n";
        chart += "<text x=\"" + svgNumber(x + 6) + "\" y=\"" + svgNumber(vy(inv.vs30Median) - 6) +
                 "\">" + escaped(inv.siteClass) + "</text>\n";
        // Measured from the last label written, not from the last point: for x = 100, 130, 145 the
        // labels go to 100 and 145, while 130 is too close and is left out. The points themselves
        // are all drawn.
        if (x - lastLabel >= 40.0) {
            chart += "<text x=\"" + svgNumber(x) + "\" y=\"" + svgNumber(plotBottom + 14) +
                     "\" text-anchor=\"middle\">" + escaped(formatted("%.4g", p.x)) + "</text>\n";
            lastLabel = x;
        }
    }
    chart += "<text x=\"" + svgNumber((plotLeft + plotRight) / 2) + "\" y=\"" +
             svgNumber(plotBottom + 32) + "\" text-anchor=\"middle\">" +
             (byPosition ? "Spread midpoint x (m)" : "Spread (in run order)") + "</text>\n";
    chart += "<text transform=\"translate(18 " + svgNumber((plotTop + plotBottom) / 2) +
             ") rotate(-90)\" text-anchor=\"middle\">Vs30 (m/s)</text>\n</svg>\n";
    html +=
        "<h3>Vs30 along the line</h3>\n<p class=\"note\">Median Vs30 with its 5-95 % interval "
        "and the ASCE 7-22 site class; a hollow point is extrapolated below the depth of "
        "investigation.</p>\n" +
        chart;
    html +=
        "<table id=\"inversions\">\n<thead><tr><th>Spread</th><th data-type=\"number\">x (m)</th>"
        "<th data-type=\"number\">Vs30 (m/s)</th><th>5-95 %</th><th>Class (ASCE 7-22)</th>"
        "<th data-type=\"number\">Investigated to (m)</th><th>Note</th></tr></thead>\n<tbody>\n";
    for (const Placed &p : placed) {
        const LineInversion &inv = *p.inversion;
        // The spread's or record's Vs profile lies beside the page.
        const std::string name = inv.profileFile.empty() ? escaped(inv.name)
                                                         : "<a href=\"" + link(inv.profileFile) + "\">" +
                                                               escaped(inv.name) + "</a>";
        // Shows the recorded position even when the drawings use run order, so the 1, 2, 3 of the
        // fallback never appear as metres; an unknown position leaves the cell blank.
        html += "<tr><td>" + name + "</td><td class=\"number\">" +
                escaped(std::isfinite(inv.position_m) ? formatted("%.4g", inv.position_m) : "") +
                "</td><td class=\"number\">" + formatted("%.0f", inv.vs30Median) + "</td><td>" +
                formatted("%.0f", inv.vs30P05) + " - " + formatted("%.0f", inv.vs30P95) + "</td><td>" +
                escaped(inv.siteClass) + "</td><td class=\"number\">" +
                formatted("%.3g", inv.investigationDepth_m) +
                (inv.vs30Extrapolated ? " (extrapolated)" : "") + "</td><td>" +
                (inv.unreliable.empty()
                     ? ""
                     : "<span class=\"warnings\">unreliable: " + escaped(inv.unreliable) + "</span>") +
                "</td></tr>\n";
    }
    html += "</tbody>\n</table>\n";
    if (!failures.empty()) html += "<ul class=\"warnings\">\n" + failures + "</ul>\n";
    return html;
}
}  // namespace

// Writes the page up to the open tbody of the records table. The caller must add the rows from
// reportRow and then reportBottom, which closes the table and the page. The chart is inserted as
// markup, so it must already be escaped.
std::string reportTop(const std::vector<RecordResult> &records, const std::string &title,
                      const LineRun &run, const std::string &chart) {
    // Indexed by the verdict's number, so the enum must have the values 0, 1 and 2 in the order
    // good, check, bad used in the sentence below. Failed records count as bad, in line with their
    // rows.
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
    // An empty setting was not recorded, which the page states openly; a merged run may show
    // "mixed" here instead.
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
    // These ten headings fix the columns that reportRow fills. A data-type of number makes the
    // script compare as numbers, using data-key where a cell has one.
    html +=
        "<h2>Records</h2>\n<table id=\"records\">\n<thead><tr><th data-type=\"number\">#</th>"
        "<th>File</th><th data-type=\"number\">Verdict</th><th data-type=\"number\">Traces</th>"
        "<th>Trace flags</th><th>Shot flags</th><th data-type=\"number\">Curve points</th>"
        "<th data-type=\"number\">Curve band (Hz)</th><th>Why</th><th>Figure</th></tr></thead>\n"
        "<tbody>\n";
    return html;
}

// A null pointer means there was no inversion and drops the section, while an empty list still
// prints it with the note that no spread could be inverted.
std::string reportBottom(const std::vector<RecordResult> &records,
                         const std::vector<LineInversion> *inversions) {
    std::string html = "</tbody>\n</table>\n" + compositeTable(records);
    if (inversions) html += inversionSection(*inversions);
    html += "<h2>Flags</h2>\n<dl class=\"flags\">\n" +
            flagList("Trace flags (channel numbers from 1)", traceFlagTable) +
            flagList("Shot flags", shotFlagTable) +
            flagList("Curve point flags (in curves.csv and the curve files)", curveFlagTable) +
            "</dl>\n";
    html +=
        "<p class=\"note\">Verdicts: bad for few_traces, weak_curve, or a quarter of the traces dead or "
        "reversed; check for any other flag; good for none. An error row is bad.</p>\n";
    // The script comes last because it runs as soon as it is read and looks up the records table
    // at once; placed earlier it would not find it.
    return html + script + "</body>\n</html>\n";
}

// Fetches each curve from the store when the chart asks for it. The store must number its curves
// as records does, since the index is passed on unchanged.
std::string reportChart(const std::vector<RecordResult> &records, const CurveStore &store) {
    return curveChart(records, [&](std::size_t i) { return storedCurve(store, i); });
}

// Builds the whole page in memory from records that still hold their curves. It works on a copy so
// that the shortened names appear in the chart, legend and rows alike while the caller's records
// keep their full ones.
std::string reportHtml(const std::vector<RecordResult> &given, const std::string &title,
                       const LineRun &run, const std::vector<LineInversion> *inversions) {
    std::vector<RecordResult> records = given;
    std::vector<std::string> files;
    for (const RecordResult &r : given) files.push_back(r.file);
    const std::vector<std::string> names = shownNames(files);
    for (std::size_t i = 0; i < records.size(); ++i) records[i].file = names[i];
    std::string html = reportTop(records, title, run,
                                 curveChart(records, [&](std::size_t i) { return records[i].curve; }));
    // The rows go between the two halves, in record order, because reportTop leaves the table body
    // open for them.
    for (std::size_t i = 0; i < records.size(); ++i) html += reportRow(records[i], i);
    return html + reportBottom(records, inversions);
}

}  // namespace sorvane
