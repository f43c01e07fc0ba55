// plot.h - an SVG picture of a session: the play queue in blocks over time
// against the write-twice (1-3), write-once (4-36) and drop (37 and up)
// bands, each frame written twice or dropped, each pause, each frame that
// came late, twice or out of order, each missing one skipped or concealed,
// the intervals between capture packets and the packets the network lost.
#pragma once

#include <string>
#include <vector>

#include "echo_level.h"
#include "session.h"

namespace zv::talk {

// The SVG text.
// With an echo trace, a third panel shows the echo level.
std::string plot_svg(const std::vector<TimelinePoint>& timeline, const std::vector<double>& packet_times_ms,
                     const std::vector<double>& lost_times_ms, const std::string& title,
                     const EchoTrace* echo = nullptr);

}  // namespace zv::talk
