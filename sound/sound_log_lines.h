// sound_log_lines.h - the levels and fixed texts the sound layer logs (device
// trouble and what libasound says), each text a format for vesk_debug.
//
// Log readers match these texts byte for byte: never change one.
//
// The engine's own lines are in engine/log_lines.h.
#pragma once

namespace zv::sound {

inline constexpr unsigned log_device = 4;   // a device lost, stalled, back again; the backend chosen instead
inline constexpr unsigned log_library = 6;  // what libasound says is a note for whoever debugs

namespace log_line {

// The backend choice: the sound card did not open.
inline constexpr char card_forced_unavailable[] = "sound ALSA %s device unavailable [ %s ] \r\n";
inline constexpr char card_unavailable_realtime[] =
    "sound ALSA %s device unavailable [ %s ], using the realtime backend \r\n";

// The ALSA backend's device: lost and opened again, stalled and moving again.
inline constexpr char alsa_device_lost[] =
    "alsa %s device [ %s ] unavailable, %s fail [ err:%d %s ], running on the clock \r\n";
inline constexpr char alsa_device_open_again[] = "alsa %s device [ %s ] open again after %u ms \r\n";
inline constexpr char alsa_stall_begins[] = "alsa %s device [ %s ] moved nothing for %u ms, running on the clock \r\n";
inline constexpr char alsa_stall_ends[] = "alsa %s device [ %s ] moving again after %u ms \r\n";
inline constexpr char alsa_backlog_passed[] =
    "alsa %s device [ %s ] %s %llu frames of backlog: the clock had stood in for them \r\n";
inline constexpr char alsa_capture_overrun[] = "alsa capture overrun on [ %s ], recovered \r\n";
inline constexpr char alsa_play_underrun[] = "alsa playback underrun on [ %s ], recovered \r\n";

// A message of libasound, with and without its error's text.
inline constexpr char alsa_library_error[] = "alsa lib %s:%d:(%s) %s: %s \r\n";
inline constexpr char alsa_library_note[] = "alsa lib %s:%d:(%s) %s \r\n";

}  // namespace log_line
}  // namespace zv::sound
