// zuvaVud.h - the audio engine interface of zuvaVud.
//
// Play: the host hands over the G.711 mu-law payload of one 40 ms frame at a
// time (MAUD_insertFrame, 320 code bytes); a play thread decodes the frames in
// order and plays them after a 240 ms pre-roll (a shorter spurt 240 ms after
// its last frame came), writing a frame twice when the queue runs short,
// dropping frames when it grows beyond about 1.5 s, and pausing for a new
// pre-roll when the device has played all it was given. A frame is never
// written where the device has already been: after a pause the frame that
// found the device dry is the first of the new pre-roll.
//
// Capture: a capture thread reads the microphone in 40 ms blocks, encodes each
// as one mu-law voice frame and hands a 336-byte packet to the host's callback:
//   bytes 0-3   24 00 4C 01       start byte '$', channel 0, length 332
//   bytes 4-5   80 80             flags
//   bytes 6-7   sequence          little-endian, 1 for the first packet after a start
//   bytes 8-11  00 00 00 00
//   bytes 12-15 00 01 A0 00       voice frame header: 160 payload words
//   bytes 16-335                  320 mu-law codes in sample order
// Bytes 16-335 are what MAUD_insertFrame takes: a peer that receives the
// packet plays it back with MAUD_insertFrame(packet + 16, 320, ...).
//
// The library sets itself up when it is loaded and tears itself down when it
// is unloaded. All audio is 8000 Hz, 16-bit, mono. The functions return the
// codes that zuvaVud_results.h names: 0 ZV_OK, -1 ZV_ERR_ARGUMENT, -2
// ZV_ERR_DEVICE, -4 ZV_ERR_THREAD.
#pragma once

#if defined(_WIN32)
   /* The DLL exports these under the names an MSVC-built host imports (the
      module definition file maps them); code linked in statically imports
      nothing. */
#  if defined(ZUVAVUD_BUILD) || defined(ZUVAVUD_STATIC)
#    define ZUVAVUD_API
#  else
#    define ZUVAVUD_API __declspec(dllimport)
#  endif
#  define ZUVAVUD_CALLBACK __stdcall
#else
#  define ZUVAVUD_API __attribute__((visibility("default")))
#  define ZUVAVUD_CALLBACK
#endif

// The host's capture callback: its own value (given to MAUD_startCapture), the
// packet and its length (always 336). The packet is valid only during the call.
// The callback runs on the capture thread. It may call any function here,
// MAUD_stopCapture included (capture then ends once the callback returns, and
// MAUD_startCapture from it starts a new capture thread). It must return: the
// library's unloading waits for a callback in progress (process exit does not,
// see below).
//
// Packets are in capture order, one per 40 ms block, and the sequence counts
// packets, not blocks. A block that is not sent is counted in
// capture_blocks_lost (zuvaVud_counters.h): 40 ms blocks captured but never
// sent: the read failed, the encode failed or gave a frame of another length,
// or the device lapped the thread (a callback that blocked past the buffer's
// 1.6 s). A failed read gives up that one block and reading goes on with the
// next, so the packets stay in order; after a lap the next packet carries the
// oldest block still whole.
typedef void (ZUVAVUD_CALLBACK *AudioCaptureCB)(unsigned int user, char *packet, unsigned int length);

// Every function may be called from any thread, also from the capture callback
// and from a veskLog sink (veskLog.h). Before the library is set up and from
// its tear-down on (unloading, or process exit while a host thread still
// calls in), every function returns at once and does nothing: the starts
// return -1, the status functions 0, MAUD_insertFrame 0 (dropped).
//
// Process exit (exit(), a return from main, ExitProcess) spends at most 1 s in
// the library's tear-down, whatever callbacks and host threads are doing: a
// callback or a call that has not finished by then is left to the end of the
// process. In the child of a fork, none of the library's threads exist, and
// its exit waits for none of them.

// Starts play. 0: started or already running; -1: the ring could not be
// allocated, or the library is torn down, or called from a veskLog sink on the
// play thread while another thread stops play (the start would outlive the
// stop, so nothing starts); -2: the sound device could not be opened; -4: the
// play thread (or its quit event) could not be created.
ZUVAVUD_API int MAUD_startPlay();
// Stops play and discards the frames still queued. Does nothing when stopped.
ZUVAVUD_API void MAUD_stopPlay();
// 1 while play runs, else 0.
ZUVAVUD_API int MAUD_GetPlayStatus();
// Queues one mu-law payload (at most 512 bytes; 320 are played, missing ones as
// code 0x00). The payload is copied before the call returns: the host may
// reuse or free its buffer at once. `user` is the host's own: it is kept
// with the frame and nothing reads it or hands it back (a host may pass a
// sequence number, or 0). 0: queued, or play not running (dropped); -1: null
// payload or length above 512; -4: the 200-frame queue is full. When the host
// stops sending, the speaker plays silence until play pauses for a new
// pre-roll.
ZUVAVUD_API int MAUD_insertFrame(char *frame, unsigned int length, unsigned int user);

// Starts capture; `user` is the host's own, handed back unchanged as the first
// argument of every callback of this capture (and by MAUD_GetCpatureStatus).
// 0: started or already running (the first value is kept); -1: the capture
// record could not be allocated (logged at level 4 as "MAUD_startCapture
// malloc fail. \r\n"), or the library is torn down, or called from the
// callback or a veskLog sink on the capture thread while another thread stops
// capture (after the callback stopped capture itself, a start works); -2: the
// capture device could not be opened; -4: the capture thread (or its quit
// event) could not be created.
ZUVAVUD_API int MAUD_startCapture(unsigned int user);
// Stops capture. Does nothing when stopped. May be called from the callback.
ZUVAVUD_API void MAUD_stopCapture();
// 1 while capture runs (and stores the host value through `user` when it is
// non-null), else 0 (leaving *user alone).
ZUVAVUD_API int MAUD_GetCpatureStatus(unsigned int *user);
// Sets or clears (null) the capture callback; takes effect at the next packet.
// Once it returns, no call of the previous callback will start, and none is
// running: it waits only for the call in progress, never for later ones, so
// it returns within one callback's time however slow the callback is.
// Two calls return at once and leave the call in progress running:
// called from the callback itself (that call is its caller), and called from
// inside a veskLog sink (the callback in progress may be waiting for that
// sink, in vesk_set_sink, which keeps its own promise).
ZUVAVUD_API void MAUD_setAudioCaptureCB(AudioCaptureCB callback);

// Exported for hosts that link against it; it has no state.
class ZUVAVUD_API CZuvaVud {
public:
    CZuvaVud();
    CZuvaVud &operator=(const CZuvaVud &);
};
