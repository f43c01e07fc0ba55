// backend_select.cpp - which backend a new device gets, read from the rows.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "backend.h"
#include "device_choice.h"
#include "seams.h"
#include "sound_log_lines.h"
#include "start_error.h"
#include "veskLog.h"

namespace zv::sound {
namespace {

// Opens `row`'s backend, or for a backend with objects of its own hands its
// row back. On failure *why says what went wrong.
int32_t open_row(const BackendRow& row, StreamDirection direction, const std::string& device,
                 std::unique_ptr<Backend>* out, const BackendRow** own, std::string* why) {
    if (!row.available) {
        *why = std::string("this build has no ") + row.label + " backend";
        return SNDERR_NODRIVER;
    }
    if (row.create == nullptr) {
        *own = &row;
        return SND_OK;
    }
    return row.create(direction, device, out, why);
}

// As open_row, noting why for the start when it fails.
int32_t open_row_noted(const BackendRow& row, StreamDirection direction, const std::string& device,
                       std::unique_ptr<Backend>* out, const BackendRow** own) {
    std::string why;
    const int32_t hr = open_row(row, direction, device, out, own, &why);
    if (hr != SND_OK)
        start_error_note(direction, "%s %s device: %s", row.label, direction_name(direction),
                         why.empty() ? "cannot be opened" : why.c_str());
    return hr;
}

// A sound card, where nothing else is allowed: a host must learn that there
// is none rather than play into nothing. The platform's card says why in the
// log as well.
int32_t sound_card_forced(const BackendRow& card, StreamDirection direction, const std::string& device,
                          std::unique_ptr<Backend>* out, const BackendRow** own) {
    std::string why;
    const int32_t hr = open_row(card, direction, device, out, own, &why);
    if (hr == SND_OK) return SND_OK;
    if (&card == &card_row())
        vesk_debug(log_device, log_line::card_forced_unavailable, direction_name(direction), why.c_str());
    start_error_note(direction, "%s %s device: %s", card.label, direction_name(direction), why.c_str());
    return hr;
}

// The sound card when it opens, else the realtime backend. Why the card did
// not open is logged once per direction and process: a host that runs
// headless on purpose should not see the line at every start. A card with
// objects of its own is taken as it is: whether it opens shows only later.
int32_t sound_card_or_realtime(StreamDirection direction, std::unique_ptr<Backend>* out, const BackendRow** own) {
    static std::atomic<bool> told[2];
    std::string why;
    if (open_row(card_row(), direction, "", out, own, &why) == SND_OK) return SND_OK;
    if (!told[direction == StreamDirection::playback ? 0 : 1].exchange(true))
        vesk_debug(log_device, log_line::card_unavailable_realtime, direction_name(direction), why.c_str());
    const BackendRow* realtime = find_backend_row("realtime");
    return open_row_noted(*realtime, direction, "", out, own);
}

}  // namespace

int32_t backend_create(StreamDirection direction, std::unique_ptr<Backend>* out, const BackendRow** own) {
    *own = nullptr;
    if (const BackendRow* forced = forced_backend_row()) return open_row_noted(*forced, direction, "", out, own);
    // The host's choice beats the environment.
    if (const std::optional<DeviceChoice> chosen = chosen_device(direction)) {
        if (chosen->row->card) return sound_card_forced(*chosen->row, direction, chosen->device, out, own);
        return open_row_noted(*chosen->row, direction, chosen->device, out, own);
    }
    const char* v = std::getenv("ZV_SOUND_BACKEND");
    if (v == nullptr || *v == '\0') return sound_card_forced(card_row(), direction, "", out, own);
    if (std::strcmp(v, "auto") == 0) return sound_card_or_realtime(direction, out, own);
    const BackendRow* named = find_backend_row(v);
    if (named == nullptr) {
        start_error_note(direction, "ZV_SOUND_BACKEND '%s': no such backend in this build", v);
        return SNDERR_NODRIVER;
    }
    if (named->card) return sound_card_forced(*named, direction, "", out, own);
    return open_row_noted(*named, direction, "", out, own);
}

}  // namespace zv::sound
