// manual_backend.h - the manual backend: its streams never move a cursor;
// a test moves them through the test control (test_control.h).
//
// The smallest complete backend: copy manual_backend.cpp to start a new one.
#pragma once

#include <memory>

#include "backend.h"

namespace zv::sound {

int32_t manual_backend_create(StreamDirection direction, std::unique_ptr<Backend>* out);

}  // namespace zv::sound
