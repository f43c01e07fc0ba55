// log_lines.h - the fixed texts the engine logs, each one a format for vesk_debug.
//
// Log readers match these texts byte for byte: never change one.
//
// Each text ends with "\r\n", most with a blank before it and one with a blank
// after it. A text without arguments holds no '%' and goes out as the format
// itself. The levels are in log_levels.h; the sound layer's own lines are in
// sound/sound_log_lines.h.
#pragma once

namespace zv::log_line {

// ---- codec glue: one text per known result, and one for any other

inline constexpr char dec_init_type[] = "HI_VOICE_DecReset fail, HI_ERR_VOICE_DEC_TYPE \r\n";
inline constexpr char dec_init_invalid_device[] = "HI_VOICE_DecReset fail, HI_ERR_VOICE_INVALID_DEVICE \r\n";
inline constexpr char dec_init_other[] = "HI_VOICE_DecReset fail, OTHER ERR[ 0x%08x ] \r\n";

inline constexpr char dec_frame_type[] = "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_DEC_TYPE \r\n";
inline constexpr char dec_frame_framesize[] = "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_DEC_FRAMESIZE \r\n";
inline constexpr char dec_frame_frametype[] = "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_DEC_FRAMETYPE \r\n";
inline constexpr char dec_frame_invalid_device[] = "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_INVALID_DEVICE \r\n";
inline constexpr char dec_frame_invalid_inbuf[] = "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_INVALID_INBUF \r\n";
inline constexpr char dec_frame_invalid_outbuf[] = "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_INVALID_OUTBUF \r\n";
inline constexpr char dec_frame_other[] = "MAUD HI_VOICE_DecodeFrame fail,  OTHER_ERR ret:%x \r\n";

inline constexpr char enc_init_type[] = "MAUD hi_enc_init fail, HI_ERR_VOICE_ENC_TYPE \r\n";
inline constexpr char enc_init_invalid_device[] = "MAUD hi_enc_init fail, HI_ERR_VOICE_INVALID_DEVICE \r\n";
inline constexpr char enc_init_other[] = "MAUD hi_enc_init fail, OTHER ERR [ 0x%08x ] \r\n";

// The encoder's lines name the decode function, as they always have.
inline constexpr char enc_frame_type[] = "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_ENC_TYPE \r\n";
inline constexpr char enc_frame_framesize[] = "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_ENC_FRAMESIZE \r\n";
inline constexpr char enc_frame_invalid_device[] = "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_INVALID_DEVICE \r\n";
inline constexpr char enc_frame_invalid_inbuf[] = "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_INVALID_INBUF \r\n";
inline constexpr char enc_frame_invalid_outbuf[] = "MAUD HI_VOICE_DecodeFrame fail,  HI_ERR_VOICE_INVALID_OUTBUF \r\n";
inline constexpr char enc_frame_other[] = "MAUD HI_VOICE_DecodeFrame fail,  ret:0x%x \r\n";

// ---- module

inline constexpr char module_init[] = "duneAud init. \r\n";
inline constexpr char module_deinit_waits[] = "duneAud deinit, wait for running thread. \r\n";
inline constexpr char module_deinit[] = "duneAud deinit. \r\n";

// ---- playback device: each step of dsound_create, and a write whose lock fails

inline constexpr char dsound_create_device_fail[] = "dsound_create DirectSoundCreate8 fail [ hr==%d ]\r\n";
inline constexpr char dsound_create_cooperative_level_fail[] = "dsound_create SetCooperativeLevel fail [ hr==%d ]\r\n";
inline constexpr char dsound_create_primary_fail[] = "MAUD dsound_create CreateSoundBuffer primary fail [ hr==%d ]\r\n";
inline constexpr char dsound_create_secondary_fail[] = "dsound_create CreateSoundBuffer fail [ hr==%d ]\r\n";
inline constexpr char dsound_create_notify_fail[] = "MAUD dsound_create IID_IDirectSoundNotify8 fail [ hr==%x ]\r\n";
inline constexpr char dsound_create_positions_fail[] = "dsound_create SetNotificationPositions fail [ hr==0x%x ]\r\n";
inline constexpr char dsound_create_format_fail[] = "dsound_create SetFormat failed, [hr==0x%08x] \r\n";

inline constexpr char dsound_write_lock_fail[] =
    "dsound_write_in_data lock fail, [ lock err, pos:%08x, p1:%08x, len1:%08d ]\r\n";
// The lock succeeded but gave less than a whole block.
inline constexpr char dsound_write_lock_short[] =
    "dsound_write_in_data lock fail, [ pos:%08x, p1:%08x, len1:%08d ]\r\n";

// Silencing blocks already played: the lock failed (offset, length, its result).
inline constexpr char dsound_clear_lock_fail[] = "dsound_clear_blocks lock fail, [ pos:%08x, len:%08d, hr:0x%08x ]\r\n";

// ---- playback engine

inline constexpr char play_ring_alloc_fail[] = "MAUD_init malloc buff_play fail. \r\n";
inline constexpr char play_device_fail[] = "MAUD_init dsound create fail. \r\n";
inline constexpr char play_quit_event_fail[] = "create play quit event fail, [ errCode:%08x ]\r\n";
inline constexpr char play_thread_fail[] = "create play_thread fail.\r\n";

// A start from a log sink on the play thread while a stop on another thread ends that thread.
inline constexpr char play_start_refused[] = "MAUD_startPlay fail, [ play thread being stopped ]. \r\n";

inline constexpr char play_stop_wait_fail[] = "stopAudioPlay WaitForSingleObject fail,  [ errCode:%08x ]\r\n";
inline constexpr char play_stop_wait_timeout[] = "stopAudioPlay WaitForSingleObject fail,  [ WAIT_TIMEOUT ]\r\n";

inline constexpr char insert_null_frame[] = "MAUD_insertFrame fail, [buff == NULL].\r\n";
inline constexpr char insert_bad_length[] = "MAUD_insertFrame fail, [len = %d]. \r\n";
inline constexpr char insert_ring_full[] = "audio insert frame ret = %d. \r\n";

inline constexpr char play_thread_start[] = "ThreadAudioPlay start. \r\n";
inline constexpr char play_notify_jump[] = "ThreadAudioPlay Notify [last Notify ind:%d , curNotify ind:%d ]. \r\n";
inline constexpr char play_started[] =
    "ThreadAudioPlay play,  [total_inset_frame_cnt:%d , total_played_frame_cnt:%d ]. \r\n";
inline constexpr char play_paused[] =
    "ThreadAudioPlay pause,  [total_inset_frame_cnt:%d , total_played_frame_cnt:%d ]. \r\n";
inline constexpr char play_thread_quit[] = "ThreadAudioPlay recv quit event. \r\n";
inline constexpr char play_thread_stop[] = "ThreadAudioPlay stop. \r\n ";  // the blank after the line break too

// ---- capture device: each step of dscapture_create, and get_pcm_from_device

inline constexpr char dscapture_create_device_fail[] = "dscapture_create DirectSoundCaptureCreate8 fail [ hr==%d ]\r\n";
inline constexpr char dscapture_create_buffer_fail[] = "CreateCaptureBuffer fail [ hr==%d ]\r\n";
inline constexpr char dscapture_create_buffer8_fail[] =
    "dscapture_create IID_IDirectSoundCaptureBuffer8 fail [ hr==0x%x ]\r\n";
inline constexpr char dscapture_create_notify_fail[] = "dscapture_create IID_IDirectSoundNotify fail [ hr==0x%x ]\r\n";
inline constexpr char dscapture_create_positions_fail[] =
    "dscapture_create SetNotificationPositions fail [ hr==0x%x ]\r\n";

inline constexpr char get_pcm_no_device[] = "MAUD get_pcm_from_device p_dscapture->lpdscapture == NULL \r\n";
inline constexpr char get_pcm_lock_fail[] = "MAUD get_pcm_from_device p_dscapture->Lock fail [hr:%08x] \r\n";

// ---- capture engine

inline constexpr char capture_run_alloc_fail[] = "MAUD_startCapture malloc fail. \r\n";
inline constexpr char capture_quit_event_fail[] = "create capture_quit_event fail, [ errCode:%08x ]\r\n";
inline constexpr char capture_thread_fail[] = "create ThreadAudioCapture fail.\r\n";

// A start from the callback or a log sink on the capture thread while a stop
// on another thread ends that thread.
inline constexpr char capture_start_refused[] = "MAUD_startCapture fail, [ capture thread being stopped ]. \r\n";

inline constexpr char capture_stop_wait_fail[] = "stopAudioCapture WaitForSingleObject fail,  [ errCode:%08x ]\r\n";
inline constexpr char capture_stop_wait_timeout[] = "stopAudioCapture WaitForSingleObject fail,  [ WAIT_TIMEOUT ]\r\n";

inline constexpr char capture_thread_start[] = "ThreadAudioCapture start. \r\n";
inline constexpr char capture_frame_length_err[] = "capture_thread g711_frame_len err [%u] \r\n";
inline constexpr char capture_thread_stop[] = "ThreadAudioCapture stop. \r\n";

}  // namespace zv::log_line
