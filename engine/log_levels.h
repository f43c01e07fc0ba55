// log_levels.h - the levels the engine logs at.
#pragma once

namespace zv {

inline constexpr unsigned log_bad_argument = 1;  // an exported function got bad arguments
inline constexpr unsigned log_system = 4;        // failed system and codec calls; play-state changes
inline constexpr unsigned log_timeout = 5;       // a stop timed out; a frame was refused
inline constexpr unsigned log_lifecycle = 6;     // attach/detach, threads started and stopped

}  // namespace zv
