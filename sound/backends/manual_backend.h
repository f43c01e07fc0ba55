// manual_backend.h - the manual backend: its streams never move a cursor;
// a test moves them through the test control (test_control.h).
//
// The smallest complete backend: copy manual_backend.cpp to start a new one,
// and give it a row in backend_table.cpp. Test builds only: without the test
// control nothing would move its cursors, so the shipped library has no row
// for it.
#pragma once

#include <memory>
#include <string>

#include "backend.h"

namespace zv::sound {

int32_t manual_backend_create(StreamDirection direction, const std::string& device, std::unique_ptr<Backend>* out,
                              std::string* why);

}  // namespace zv::sound
