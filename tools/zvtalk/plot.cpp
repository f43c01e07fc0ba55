// plot.cpp - two panels sharing a time axis.
#include "plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zv::talk {
namespace {

constexpr double width = 1000;
constexpr double left = 60;
constexpr double right = 20;
constexpr double queue_top = 40;
constexpr double queue_height = 300;
constexpr double gap = 60;
constexpr double interval_height = 150;
constexpr double height = queue_top + queue_height + gap + interval_height + 50;
constexpr double echo_height = 150;

std::string fmt(const char* f, double a, double b = 0, double c = 0, double d = 0) {
    char buf[256];
    std::snprintf(buf, sizeof buf, f, a, b, c, d);
    return buf;
}

struct Axis {
    double lo, hi, pixel_lo, pixel_hi;  // value range onto a pixel range
    double at(double v) const { return pixel_lo + (v - lo) / (hi - lo) * (pixel_hi - pixel_lo); }
};

}  // namespace

// Text goes into SVG as character data: the markup characters escaped.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string plot_svg(const std::vector<TimelinePoint>& timeline, const std::vector<double>& packet_times_ms,
                     const std::vector<double>& lost_times_ms, const std::string& title, const EchoTrace* echo) {
    double t_end = 1000;
    int64_t q_max = 40;
    for (const auto& p : timeline) {
        t_end = std::max(t_end, p.t_ms);
        q_max = std::max(q_max, p.queue_blocks + 2);
    }
    if (!packet_times_ms.empty()) t_end = std::max(t_end, packet_times_ms.back());
    std::vector<double> intervals;
    double i_max = 100;
    for (std::size_t i = 1; i < packet_times_ms.size(); ++i) {
        intervals.push_back(packet_times_ms[i] - packet_times_ms[i - 1]);
        i_max = std::max(i_max, intervals.back() + 10);
    }
    if (!lost_times_ms.empty()) t_end = std::max(t_end, lost_times_ms.back());
    const Axis x{0, t_end, left, width - right};
    const Axis qy{-2, static_cast<double>(q_max), queue_top + queue_height, queue_top};
    const double itop = queue_top + queue_height + gap;
    const Axis iy{0, i_max, itop + interval_height, itop};

    std::string s =
        fmt("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
            "font-family=\"sans-serif\" font-size=\"11\">\n",
            width, height + (echo != nullptr ? gap + echo_height : 0));
    s += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    s += "<text x=\"" + fmt("%.0f", left) + "\" y=\"20\" font-size=\"14\">" + escaped(title) + "</text>\n";

    // Bands of the repeat count; their labels are drawn after the grid, on
    // a patch of their band's colour, so no grid line runs through them.
    struct Band {
        double from, to;
        const char* colour;
        const char* label;
    };
    const Band bands[] = {{0.5, 3.5, "#fde2c8", "write twice (1-3)"},
                          {3.5, 36.5, "#e0f2dc", "write once (4-36)"},
                          {36.5, static_cast<double>(q_max), "#f8d0d0", "drop (37 and up)"}};
    for (const Band& b : bands) {
        s += fmt("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" ", x.pixel_lo, qy.at(b.to),
                 x.pixel_hi - x.pixel_lo, qy.at(b.from) - qy.at(b.to));
        s += std::string("fill=\"") + b.colour + "\"/>\n";
    }

    // Axes and a tick every second.
    for (double t = 0; t <= t_end; t += 1000) {
        s += fmt("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", x.at(t), queue_top,
                 x.at(t), iy.pixel_lo);
        s += fmt("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%.0f s</text>\n", x.at(t), iy.pixel_lo + 15,
                 t / 1000);
    }
    for (double q = 0; q <= static_cast<double>(q_max); q += 10)
        s += fmt("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%.0f</text>\n", left - 5, qy.at(q) + 4, q);
    s += fmt("<text x=\"10\" y=\"%.1f\" transform=\"rotate(-90 10 %.1f)\">play queue, blocks</text>\n",
             queue_top + queue_height / 2 + 40, queue_top + queue_height / 2 + 40);
    s += fmt("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#888\"/>\n", x.pixel_lo, qy.at(0),
             x.pixel_hi, qy.at(0));
    for (const Band& b : bands) {
        const double lx = x.pixel_hi - 150;
        const double ly = qy.at(b.to) + 12;
        s += fmt("<rect class=\"label-patch\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" ", lx - 3, ly - 10,
                 146, 13);
        s += std::string("fill=\"") + b.colour + "\"/>\n";
        s += fmt("<text x=\"%.1f\" y=\"%.1f\" fill=\"#555\">", lx, ly) + b.label + "</text>\n";
    }

    // The queue.
    if (!timeline.empty()) {
        s += "<polyline fill=\"none\" stroke=\"#1f5fbf\" stroke-width=\"1.5\" points=\"";
        for (const auto& p : timeline) s += fmt("%.1f,%.1f ", x.at(p.t_ms), qy.at(static_cast<double>(p.queue_blocks)));
        s += "\"/>\n";
    }
    // Frames written twice (orange triangles), dropped (red crosses), pauses (dashed lines).
    for (std::size_t i = 1; i < timeline.size(); ++i) {
        const TimelinePoint& a = timeline[i - 1];
        const TimelinePoint& b = timeline[i];
        const double px = x.at(b.t_ms);
        for (uint64_t k = a.doubled; k < b.doubled; ++k) {
            const double py = qy.at(static_cast<double>(b.queue_blocks)) - 6 - 6.0 * static_cast<double>(k - a.doubled);
            s += fmt("<path d=\"M%.1f %.1f l-4 7 h8 z\" fill=\"#e07b00\"/>\n", px, py - 7);
        }
        for (uint64_t k = a.dropped; k < b.dropped; ++k) {
            const double py = qy.at(static_cast<double>(b.queue_blocks)) + 6 + 6.0 * static_cast<double>(k - a.dropped);
            s +=
                fmt("<path d=\"M%.1f %.1f l6 6 m0 -6 l-6 6\" stroke=\"#c00\" stroke-width=\"1.5\"/>\n", px - 3, py - 3);
        }
        if (b.pauses > a.pauses)
            s += fmt(
                "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#c00\" stroke-dasharray=\"4 3\"/>\n",
                px, queue_top, px, queue_top + queue_height);
    }
    s += fmt("<text x=\"%.1f\" y=\"%.1f\" fill=\"#555\">", left + 5, queue_top + 12) +
         "blue: queue; orange: frame written twice; red cross: frame dropped; dashed: pause</text>\n";

    // What the play thread made of the frames' sequence numbers: one mark per
    // frame, in a row of its own kind along the foot of the panel.
    struct OrderMark {
        uint64_t TimelinePoint::*count;
        const char* kind;
        const char* colour;
    };
    static constexpr OrderMark order_marks[] = {{&TimelinePoint::late, "late", "#8a2be2"},
                                                {&TimelinePoint::duplicate, "duplicate", "#0a8a8a"},
                                                {&TimelinePoint::reordered, "reordered", "#1f5fbf"},
                                                {&TimelinePoint::skipped, "skipped", "#777"},
                                                {&TimelinePoint::concealed, "concealed", "#2a9d2a"}};
    bool any_order = false;
    for (std::size_t m = 0; m < std::size(order_marks); ++m) {
        const OrderMark& k = order_marks[m];
        const double row = queue_top + queue_height - 8 - 7.0 * static_cast<double>(std::size(order_marks) - 1 - m);
        for (std::size_t i = 1; i < timeline.size(); ++i) {
            const uint64_t before = timeline[i - 1].*k.count;
            const uint64_t now = timeline[i].*k.count;
            for (uint64_t n = before; n < now; ++n) {
                s += std::string("<rect class=\"") + k.kind + "\" fill=\"" + k.colour + "\" ";
                s += fmt("x=\"%.1f\" y=\"%.1f\" width=\"3\" height=\"5\"/>\n",
                         x.at(timeline[i].t_ms) + 3.0 * static_cast<double>(n - before) - 1.5, row - 2.5);
                any_order = true;
            }
        }
    }
    if (any_order) {
        const TimelinePoint& last = timeline.back();
        s += fmt("<text x=\"%.1f\" y=\"%.1f\" fill=\"#555\">", left + 5, queue_top + 26) +
             fmt("rows at the foot, top to bottom: %.0f late (purple), %.0f duplicate (teal), ",
                 static_cast<double>(last.late), static_cast<double>(last.duplicate)) +
             fmt("%.0f reordered (blue), %.0f skipped (grey), %.0f concealed (green)</text>\n",
                 static_cast<double>(last.reordered), static_cast<double>(last.skipped),
                 static_cast<double>(last.concealed));
    }

    // Capture packet intervals.
    s += fmt("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" stroke=\"#ccc\"/>\n", x.pixel_lo,
             itop, x.pixel_hi - x.pixel_lo, interval_height);
    s += fmt("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#8c8\" stroke-dasharray=\"3 3\"/>\n",
             x.pixel_lo, iy.at(40), x.pixel_hi, iy.at(40));
    for (double v = 0; v <= i_max; v += 40)
        s += fmt("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%.0f</text>\n", left - 5, iy.at(v) + 4, v);
    s += fmt("<text x=\"10\" y=\"%.1f\" transform=\"rotate(-90 10 %.1f)\">capture interval, ms</text>\n",
             itop + interval_height / 2 + 50, itop + interval_height / 2 + 50);
    for (std::size_t i = 0; i < intervals.size(); ++i)
        s += fmt("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"2\" fill=\"#444\"/>\n", x.at(packet_times_ms[i + 1]),
                 iy.at(intervals[i]));
    if (echo != nullptr) {
        // Echo level, 0 to -60 dB, with the moment the processing came on.
        const double etop = itop + interval_height + gap;
        const Axis ey{-60, 0, etop + echo_height, etop};
        s += fmt("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" stroke=\"#ccc\"/>\n",
                 x.pixel_lo, etop, x.pixel_hi - x.pixel_lo, echo_height);
        for (double v = -60; v <= 0; v += 20)
            s += fmt("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%.0f</text>\n", left - 5, ey.at(v) + 4, v);
        s += fmt("<text x=\"10\" y=\"%.1f\" transform=\"rotate(-90 10 %.1f)\">echo level, dB</text>\n",
                 etop + echo_height / 2 + 40, etop + echo_height / 2 + 40);
        if (echo->processing_from_ms > 0)
            s += fmt(
                "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#1a8\" stroke-dasharray=\"4 3\"/>\n",
                x.at(echo->processing_from_ms), etop, x.at(echo->processing_from_ms), etop + echo_height);
        s += "<polyline fill=\"none\" stroke=\"#b03060\" stroke-width=\"1.5\" points=\"";
        for (const EchoPoint& p : echo->points)
            s += fmt("%.1f,%.1f ", x.at(std::min(p.t_ms, t_end)), ey.at(std::clamp(p.level_db, -60.0, 0.0)));
        s += "\"/>\n";
        s += fmt("<text x=\"%.1f\" y=\"%.1f\" fill=\"#555\">", left + 5, etop + 12) +
             fmt("echo level: %.1f dB without processing", echo->without_db) +
             (echo->with_db ? fmt(", %.1f dB with (dashed: processing on)", *echo->with_db) : std::string()) +
             "</text>\n";
    }
    // Packets the network lost: a red tick each, at the time it was sent.
    for (const double t : lost_times_ms)
        s +=
            fmt("<line class=\"lost\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#c00\" "
                "stroke-width=\"2\"/>\n",
                x.at(t), itop + interval_height, x.at(t), itop + interval_height - 12);
    s += fmt("<text x=\"%.1f\" y=\"%.1f\" fill=\"#555\">", left + 5, itop + 12) +
         "dots: interval to the previous capture packet; red ticks: " + std::to_string(lost_times_ms.size()) +
         " packets lost on the network</text>\n";
    s += "</svg>\n";
    return s;
}

}  // namespace zv::talk
