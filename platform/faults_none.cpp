// faults_none.cpp - the shipped library's answer: no call is ever made to fail.
#include "faults.h"

namespace zv::platform::detail {

bool take_fault(Fault, uint32_t*) { return false; }

}  // namespace zv::platform::detail
