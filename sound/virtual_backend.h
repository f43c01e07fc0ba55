// virtual_backend.h - the manual backend: its streams never move a cursor;
// a test moves them through the test control (virtual_control.h).
#pragma once

#include <memory>

#include "backend.h"

namespace zv::sound {

int32_t virtual_backend_create(StreamDirection direction, std::unique_ptr<Backend>* out);

}  // namespace zv::sound
